// The bridge beside the console: it starts once the port is open, and one
// that could not start is named once and then wakes the loop no more.
#include <gtest/gtest.h>

#include "bridge/console_gateway.h"
#include "bridge/mqtt_face.h"
#include "gateway/faces.h"
#include "platform/event_loop.h"
#include "platform/errors.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/memory_port.h"

namespace tempbus {
namespace {

TEST(ConsoleGateway, ABridgeThatFailedToStartWakesTheLoopNoMore) {
  FakePlatform fake{WallTime{2026, 12, 21, 10, 0, 0, 0}};
  Core core;
  std::vector<std::string> log;
  int asked = 0;
  ConsoleGateway gateway(
      core, fake,
      [&](ComPort) -> BridgeOptions {
        ++asked;
        throw OperationError("the CA file /etc/ca.pem cannot be read");
      },
      [&](const std::string& line) { log.push_back(line); });

  // Before start-up has opened the port, nothing is tried yet; the pass that
  // opens it is followed by a wait, which serves the source.
  gateway.service();
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(gateway.next_due(), kNever);

  core.port = std::make_unique<MemoryPort>(fake);
  for (int pass = 0; pass < 3; ++pass) gateway.service();
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "mqtt: the CA file /etc/ca.pem cannot be read");
  EXPECT_EQ(gateway.failure(), log[0]);
  EXPECT_EQ(gateway.fd(), -1);
  EXPECT_EQ(gateway.next_due(), kNever);
}

// The registry makes the bridge from its settings: beside the console it waits
// for the port chosen at start-up, for whose device its options are taken;
// in serve the options are taken at once, and refused ones stop the making.
TEST(ConsoleGateway, TheBridgesDescriptorMakesItBesideTheConsoleAndInServe) {
  FakePlatform fake{WallTime{2026, 12, 21, 10, 0, 0, 0}};
  Core core;
  core.st.port = ComPort::com2;
  EventLoop loop(&fake);
  FacesSetup setup;
  MqttOptions m;
  m.url = "mqtts://127.0.0.1:1";
  m.ca_file = "/nonexistent/ca.pem";
  setup.settings["mqtt"] = m;
  std::vector<ComPort> described;
  setup.line_for = [&](ComPort port) {
    described.push_back(port);
    return FaceLine{"/dev/ttyUSB1", "ttyUSB1"};
  };
  setup.port_chosen_later = true;
  std::vector<std::string> log;
  {
    Faces faces(loop, core, fake, setup, [&](const std::string& line) { log.push_back(line); });
    ASSERT_NE(faces.face("mqtt"), nullptr);
    EXPECT_EQ(loop.size(), 1u);  // the bridge's source
    faces.start();
    loop.service();
    EXPECT_TRUE(described.empty());  // no port yet
    core.port = std::make_unique<MemoryPort>(fake);
    loop.service();
    EXPECT_EQ(described, std::vector<ComPort>{ComPort::com2});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "mqtt: CA file /nonexistent/ca.pem: No such file or directory");
  }
  EXPECT_EQ(loop.size(), 0u);

  setup.port_chosen_later = false;
  EXPECT_THROW(Faces(loop, core, fake, setup, nullptr), OperationError);
  EXPECT_EQ(loop.size(), 0u);
}

}  // namespace
}  // namespace tempbus
