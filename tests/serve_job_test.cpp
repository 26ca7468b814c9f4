// The bridge's side of the command line: the bus id it defaults to, and its
// log lines beside the console.
#include <gtest/gtest.h>

#include <sstream>

#include "jobs/serve_job.h"

namespace tempbus {
namespace {

TEST(ServeJob, TheBusIdDefaultsToTheDevicesBaseName) {
  struct Case {
    std::string device;
    bool demo;
    std::string id;
  } cases[] = {
      {"/dev/ttyUSB0", false, "ttyUSB0"},
      {"/dev/serial/by-id/usb-FTDI_0001-if00-port0", false, "usb-FTDI_0001-if00-port0"},
      {"tcp:192.0.2.10:4001", false, "tcp:192.0.2.10:4001"},
      {"/dev/ttyS0", true, "demo"},
  };
  for (const Case& c : cases) EXPECT_EQ(default_bus_id(c.device, c.demo), c.id) << c.device;
}

TEST(ServeJob, BesideTheConsoleTheLatestLinesWaitForItsEnd) {
  std::ostringstream err;
  ConsoleLog kept(err, true);
  const auto sink = kept.sink();
  for (std::size_t i = 1; i <= ConsoleLog::kKept + 2; ++i) sink("line " + std::to_string(i));
  EXPECT_EQ(err.str(), "");
  kept.flush();
  const std::string out = err.str();
  EXPECT_EQ(out.rfind("tempbus: 2 earlier lines of the bridge were not kept\nline 3\n", 0), 0u) << out.substr(0, 80);
  EXPECT_TRUE(out.ends_with("line " + std::to_string(ConsoleLog::kKept + 2) + "\n"));

  std::ostringstream direct;
  ConsoleLog passed(direct, false);
  passed.sink()("mqtt: connected");
  EXPECT_EQ(direct.str(), "mqtt: connected\n");
}

}  // namespace
}  // namespace tempbus
