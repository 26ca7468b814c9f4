// The parameter view and the module configuration against the simulated bus:
// one change from the keyboard to the controller and back onto the page, and a
// renamed channel that the poll cycle reads again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "link/frames.h"
#include "paramview/paramview.h"
#include "tests/support/scenario.h"
#include "tests/support/sim_attach.h"

namespace tempbus {
namespace {

struct OnTheBus {
  explicit OnTheBus(int channels) : bus(make_sim_bus(channels)), s(options(bus)) {
    s.start_up('e', '1', std::to_string(channels));
    EXPECT_TRUE(s.run_until([&] { return all_read(channels); }, 30));
  }
  static ScenarioOptions options(std::shared_ptr<SimBus> b) {
    ScenarioOptions o;
    o.attach_bus = sim_bus_attacher(std::move(b));
    return o;
  }
  ParTable& par() { return s.st().par; }
  bool all_read(int last) {
    for (int ch = 1; ch <= last; ++ch)
      if (par()(ch, kColMark) != kMarkRead) return false;
    return true;
  }
  void press(SpecialKey k) {
    s.key(k);
    s.run(0.4);
  }

  std::shared_ptr<SimBus> bus;
  Scenario s;
};

TEST(ParamViewOnTheBus, RoadOfOneChange) {
  OnTheBus b(8);
  b.s.fkey(3);
  b.s.run(0.5);
  b.press(SpecialKey::F6);     // module 2
  b.press(SpecialKey::Right);  // channel 6
  ASSERT_EQ(param_view(b.s.program()).chan, 6);
  ASSERT_EQ(param_view(b.s.program()).row, 6);
  b.s.type("350");
  b.s.run(0.1);
  b.s.enter();
  ASSERT_TRUE(b.s.run_until([&] { return b.par()(6, kColW) == 350; }, 1));
  EXPECT_EQ(b.par()(6, kColMark), kMarkWrite);

  // The write search reaches channel 6: its write frame goes out, mark "?".
  const std::size_t before = b.s.port().sent.size();
  ASSERT_TRUE(b.s.run_until([&] { return b.par()(6, kColMark) == kMarkVerify; }, 6));
  const std::string frame = b.s.port().sent.back().bytes;
  ASSERT_GT(b.s.port().sent.size(), before);
  ASSERT_EQ(frame.size(), kFrameLength + 1);
  EXPECT_EQ(frame.substr(0, 4), "S 06");
  EXPECT_EQ(twelve_bit_value(frame[62], frame[63]), 350);  // W, the last pair
  EXPECT_EQ(frame.substr(64, 4), frame_checksum(std::string_view(frame).substr(8, 56)));
  EXPECT_EQ(frame.substr(68), "Q\r");
  EXPECT_TRUE(b.s.port().sent.back().rts_raised);

  ASSERT_TRUE(b.s.run_until([&] { return b.bus->channel(6).params[kColW] == 350; }, 2));

  // "?" makes the poll cycle ask channel 6 again; the reply that confirms the
  // write sets "D".
  ASSERT_TRUE(b.s.run_until([&] { return b.par()(6, kColMark) == kMarkRead; }, 15));
  EXPECT_EQ(b.par()(6, kColW), 350);
  EXPECT_EQ(b.s.program().core.link.writes[6].result, WriteResult::Verified);
  // Typing nothing restarts the 8-second rule: the next full drawing is at
  // most 8 s away and shows the confirmed value in channel 6's column.
  b.s.run(8.5);
  EXPECT_EQ(view_mode(b.s.program()), ViewMode::param);
  EXPECT_EQ(b.s.text(6, 47, 10), "       350");
}

// Keys typed where the operator cannot see what they do reach no field: under
// the too-small notice, and on the menu before a view opens.
TEST(ParamViewOnTheBus, KeysTypedBlindOrAheadStoreNothing) {
  OnTheBus b(8);
  auto writes_since = [&](std::size_t from) {
    int n = 0;
    for (std::size_t i = from; i < b.s.port().sent.size(); ++i) n += b.s.port().sent[i].bytes.starts_with("S ");
    return n;
  };
  const int16_t w6 = b.par()(6, kColW);
  const int16_t w5 = b.par()(5, kColW);
  const std::size_t n0 = b.s.port().sent.size();
  b.s.fkey(3);
  b.s.run(0.5);
  b.press(SpecialKey::F6);
  b.press(SpecialKey::Right);  // channel 6, the setpoint row
  ASSERT_EQ(param_view(b.s.program()).chan, 6);

  b.s.platform().set_too_small(true);
  b.s.type("123");
  b.s.run(0.1);
  b.s.enter();
  b.s.run(2.0);
  b.s.platform().set_too_small(false);
  b.s.run(6.0);
  EXPECT_EQ(b.par()(6, kColW), w6);
  EXPECT_EQ(b.par()(6, kColMark), kMarkRead);

  b.press(SpecialKey::F9);
  ASSERT_EQ(view_mode(b.s.program()), ViewMode::menu);
  b.s.type("5");
  b.s.enter();
  b.s.run(0.5);
  b.s.fkey(3);  // the view opens on channel 5, the setpoint row
  b.s.run(6.0);
  ASSERT_EQ(param_view(b.s.program()).chan, 5);
  EXPECT_EQ(b.par()(5, kColW), w5);
  EXPECT_EQ(b.par()(5, kColMark), kMarkRead);
  EXPECT_EQ(writes_since(n0), 0);

  // The view still takes what is typed in it.
  b.s.type("333");
  b.s.run(0.1);
  b.s.enter();
  ASSERT_TRUE(b.s.run_until([&] { return b.par()(5, kColW) == 333; }, 2));
}

// A renamed channel counts as not read: the banner warns of it until the poll
// cycle has fetched its parameter set again.
TEST(ParamViewOnTheBus, RenamedChannelIsReadAgain) {
  OnTheBus b(8);
  b.bus->set_fault(3, SimFault::Silent);  // keep it unread for a while
  b.s.fkey(8);
  b.s.run(0.3);
  b.press(SpecialKey::Down);
  b.press(SpecialKey::Down);
  ASSERT_EQ(param_view(b.s.program()).chan, 3);
  b.s.type("Oven");
  b.s.run(2.5);
  b.s.enter();
  b.s.run(0.5);
  b.s.fkey(9);
  b.s.run(0.5);
  EXPECT_EQ(b.par()(3, kColG4), 0);
  EXPECT_EQ(b.par()(3, kColMark), kMarkNone);

  b.s.fkey(3);
  b.s.run(8.7);
  EXPECT_EQ(b.s.text(3, 59, 8), "    Oven");
  EXPECT_EQ(b.s.text(1, 2, 72), " **********  data transmission incomplete or incorrect  ****************");

  b.bus->set_fault(3, SimFault::None);
  ASSERT_TRUE(b.s.run_until([&] { return b.par()(3, kColMark) == kMarkRead; }, 20));
  EXPECT_GT(b.par()(3, kColG4), 0);
  b.s.run(8.5);
  EXPECT_EQ(b.s.text(1, 2, 78), std::string(78, ' '));
  EXPECT_EQ(b.s.st().chan_name[3], "    Oven");
}

}  // namespace
}  // namespace tempbus
