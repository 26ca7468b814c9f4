// The bridge beside the console: it starts once the port is open, and one
// that could not start is named once and then wakes the loop no more.
#include <gtest/gtest.h>

#include "bridge/console_gateway.h"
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

}  // namespace
}  // namespace tempbus
