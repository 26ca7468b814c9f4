// The bus scan: three passes over every address, the trailing display.
#include <gtest/gtest.h>

#include <map>

#include "files/files.h"
#include "tests/support/link_rig.h"

namespace tempbus {
namespace {

std::string request(int ch) {
  std::string digits = ch < 10 ? "0" + std::to_string(ch) : std::to_string(ch);
  return "R" + digits + " NT?\r";
}

TEST(BusScan, SilentBusAsksEveryAddressThreeTimesInAboutFortyNineSeconds) {
  LinkRig rig(8);
  const double start = rig.now();
  bus_scan_screen(rig.program);
  EXPECT_NEAR(rig.now() - start, 0.6 + 3 * 32 * 0.5, 0.05);
  std::vector<std::string> expected{request(1)};
  for (int pass = 0; pass < 3; ++pass)
    for (int ch = 1; ch <= 32; ++ch) expected.push_back(request(ch));
  EXPECT_EQ(rig.frames(), expected);
  EXPECT_EQ(rig.row(7).substr(0, 57), "          read parameters of all controllers on interface");
  EXPECT_EQ(rig.row(9).substr(0, 37), "          channel No :     30   fails");
}

TEST(BusScan, ReadsWhatAnswersAndTrailsOneRequestBehind) {
  auto bus = make_sim_bus(8);
  bus->set_fault(3, SimFault::Silent);
  LinkRig rig(8, bus);
  rig.program.core.st.language = Language::de;
  std::map<std::string, std::string> row_at;  // row 9 when a frame went out first
  auto hook = rig.port->on_send;
  rig.port->on_send = [&](const std::string& bytes, double time) {
    row_at.emplace(bytes, rig.row(9).substr(26, 16));
    hook(bytes, time);
  };
  bus_scan_screen(rig.program);

  // Pass 1 asks 1..32, passes 2 and 3 only what has not been read.
  std::vector<std::string> expected{request(1)};
  for (int ch = 1; ch <= 32; ++ch) expected.push_back(request(ch));
  for (int pass = 0; pass < 2; ++pass) {
    expected.push_back(request(3));
    for (int ch = 9; ch <= 32; ++ch) expected.push_back(request(ch));
  }
  EXPECT_EQ(rig.frames(), expected);
  for (int ch = 1; ch <= 8; ++ch) EXPECT_EQ(rig.par()(ch, kColMark), ch == 3 ? 0 : kMarkRead) << ch;

  EXPECT_EQ(rig.row(7).substr(0, 63), "          Parameter aller Ger\x84te am Schnittstellen-bus einlesen");
  // The first word concerns channel 1, answered by the request before the passes.
  EXPECT_EQ(row_at[request(2)], " 1       gelesen");
  // While channel 6 is asked: channel 4 shown, with the word of channel 3.
  EXPECT_EQ(row_at[request(6)], " 4    fehlerhaft");
  EXPECT_EQ(rig.row(9).substr(26, 16), " 30   fehlerhaft");
}

}  // namespace
}  // namespace tempbus
