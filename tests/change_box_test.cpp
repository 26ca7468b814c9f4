#include <gtest/gtest.h>

#include <string>

#include "link/frames.h"
#include "platform/numbers.h"
#include "tests/support/scenario.h"
#include "tests/support/sim_attach.h"
#include "views/views.h"

namespace tempbus {
namespace {

constexpr uint8_t colour(Colour c) { return static_cast<uint8_t>(c); }

ScenarioOptions on_bus(std::shared_ptr<SimBus> bus) {
  ScenarioOptions o;
  if (bus) o.attach_bus = sim_bus_attacher(std::move(bus));
  return o;
}

struct BoxScenario {
  std::shared_ptr<SimBus> bus;
  Scenario s;
  explicit BoxScenario(char language = 'e', std::shared_ptr<SimBus> sim = nullptr)
      : bus(sim), s(on_bus(sim)) {
    s.start_up(language, '1', "8");
    views(s.program()).first = 5;
    s.fkey(2);
    s.run(0.3);
  }
  // Keystrokes one after another; "\r" stands for Enter.
  void keys(std::string_view typed) {
    for (char c : typed) {
      if (c == '\r') s.enter();
      else s.type(std::string(1, c));
      // One key per pass; a pass may wait for the link's exchange first.
      s.run(0.01);
      ASSERT_TRUE(s.run_until([&] { return s.program().con.queued_keys() == 0; }, 2));
    }
    s.run(0.05);
  }
  std::string field(int stage) { return s.text(20 + stage, 64, stage == 2 ? 4 : 2); }
  State& st() { return s.st(); }
  Program& program() { return s.program(); }
};

TEST(ChangeBox, StoresTheValueMarksTheChannelAndRedraws) {
  BoxScenario b;
  b.keys("7\rK2\r1\r");
  EXPECT_EQ(b.st().par(7, kColK2), 1);
  EXPECT_EQ(b.st().par(7, kColMark), kMarkWrite);
  b.s.run(0.1);
  // Channel 7 is the third row of the shown module; K2 ends in column 25.
  EXPECT_EQ(b.s.text(4, 21, 5), "    1");
  EXPECT_EQ(b.s.text(22, 57, 4), " 65 ");
  // The redraw reset the box: placeholders again.
  EXPECT_EQ(b.s.text(20, 62, 17), " Rxx     channel ");
  EXPECT_EQ(change_box(b.program()).stage, 0);
}

TEST(ChangeBox, FieldsAreShiftRegistersShownDarkGreyOnLightGrey) {
  BoxScenario b('d');
  b.keys("123");
  EXPECT_EQ(b.field(0), "23");
  for (int c = 64; c <= 65; ++c) {
    EXPECT_EQ(b.s.cell(20, c).fg, colour(Colour::DarkGrey));
    EXPECT_EQ(b.s.cell(20, c).bg, colour(Colour::LightGrey));
  }
  EXPECT_EQ(b.s.cell(20, 66).bg, colour(Colour::Blue));
  // A channel beyond the configured bus is accepted; the code field shows blanks.
  b.keys("\r");
  EXPECT_EQ(change_box(b.program()).channel, 23);
  EXPECT_EQ(change_box(b.program()).stage, 1);
  EXPECT_EQ(b.field(0), "23");
  EXPECT_EQ(b.field(1), "  ");
  EXPECT_EQ(b.s.cell(21, 64).bg, colour(Colour::LightGrey));
  b.keys("h4\r");
  EXPECT_EQ(change_box(b.program()).column, 17);
  EXPECT_EQ(b.field(2), "0000");
  b.keys("123456");
  EXPECT_EQ(b.field(2), "3456");
  // Control characters enter no field.
  b.keys("7\t\x1b\b\x01" "8");
  EXPECT_EQ(b.field(2), "5678");
}

TEST(ChangeBox, ParameterCodes) {
  struct Case {
    std::string typed;
    int column;  // 0: not found
  };
  const Case cases[] = {
      {"l-", kColLMinus}, {"L+", kColLPlus}, {"w ", kColW},  {"W", 0},   {"k0", kColK0},
      {"G4", kColG4},     {"g8", 31},        {"H9", 22},     {"P", 0},   {"k2k3", kColK3},
  };
  for (const Case& c : cases) {
    BoxScenario b;
    b.keys("6\r" + c.typed + "\r");
    if (c.column != 0) {
      EXPECT_EQ(change_box(b.program()).stage, 2) << c.typed;
      EXPECT_EQ(change_box(b.program()).column, c.column) << c.typed;
    } else {
      // Not found: still at the code field, the typed code visible until the
      // next key starts a fresh entry.
      EXPECT_EQ(change_box(b.program()).stage, 1) << c.typed;
      EXPECT_EQ(b.field(1), " " + c.typed) << c.typed;
      b.keys("k");
      EXPECT_EQ(b.field(1), " K") << c.typed;
    }
  }
}

TEST(ChangeBox, ValuesOutsideOneTo4095StoreZero) {
  struct Case {
    std::string typed;
    int16_t stored;
  };
  const Case cases[] = {{"4095", 4095}, {"4096", 0}, {"0000", 0}, {"9999", 0}, {"1", 1}, {"", 0}};
  for (const Case& c : cases) {
    BoxScenario b;
    b.st().par(6, kColW) = 1234;
    b.keys("6\rw \r" + c.typed + "\r");
    EXPECT_EQ(b.st().par(6, kColW), c.stored) << c.typed;
    EXPECT_EQ(b.st().par(6, kColMark), kMarkWrite) << c.typed;
  }
}

TEST(ChangeBox, RejectedChannelStaysVisibleUntilTheNextKey) {
  for (std::string typed : {"33", "0", "99"}) {
    BoxScenario b;
    b.keys(typed + "\r");
    EXPECT_EQ(change_box(b.program()).stage, 0) << typed;
    EXPECT_EQ(b.field(0), tempbus::right("0" + typed, 2)) << typed;
    b.keys("5");
    EXPECT_EQ(b.field(0), "05") << typed;
  }
}

TEST(ChangeBox, EightSecondsWithoutKeysResetTheBox) {
  BoxScenario b;
  b.keys("1");
  EXPECT_EQ(b.field(0), "01");
  b.s.run(7);
  EXPECT_EQ(b.field(0), "01");  // every handled key restarts the 8 seconds
  b.s.run(1.5);
  EXPECT_EQ(b.field(0), "xx");
  EXPECT_EQ(b.s.cell(20, 64).bg, colour(Colour::Blue));
  b.keys("2\r");
  EXPECT_EQ(change_box(b.program()).channel, 2);  // the "1" is gone
}

TEST(ChangeBox, CursorKeyInTheCodeField) {
  BoxScenario b;
  b.keys("3\rk");
  b.s.key(SpecialKey::Up);  // ignored: letters typed
  b.s.run(0.1);
  EXPECT_EQ(b.field(1), " K");
  EXPECT_EQ(change_box(b.program()).stage, 1);

  BoxScenario fresh;
  fresh.keys("3\r");
  fresh.s.program().con.locate(21, 64);
  fresh.s.program().con.print("??");
  fresh.s.key(SpecialKey::Down);  // re-shows the empty field
  fresh.s.run(0.1);
  EXPECT_EQ(fresh.field(1), "  ");
  EXPECT_EQ(fresh.s.cell(21, 64).bg, colour(Colour::LightGrey));
}

// Sum of the data characters 9..64 as the last four of "0000" and the hex digits.
std::string checksum_of(const std::string& frame) {
  int sum = 0;
  for (std::size_t i = 8; i < 64; ++i) sum += static_cast<unsigned char>(frame[i]);
  char buf[16];
  std::snprintf(buf, sizeof buf, "0000%X", static_cast<unsigned>(sum));
  return tempbus::right(buf, 4);
}

TEST(ChangeBox, AnEditReachesTheWireAndIsReadBack) {
  BoxScenario b('e', make_sim_bus(8));
  State& st = b.st();
  ASSERT_TRUE(b.s.run_until([&] { return st.par(6, kColMark) == kMarkRead; }, 20));
  ASSERT_NE(st.par(6, kColW), 350);

  b.keys("6\rw \r350\r");
  EXPECT_EQ(st.par(6, kColW), 350);
  EXPECT_EQ(st.par(6, kColMark), kMarkWrite);
  const std::size_t n0 = b.s.port().sent.size();

  ASSERT_TRUE(b.s.run_until([&] { return st.par(6, kColMark) == kMarkVerify; }, 10));
  const auto& sent = b.s.port().sent;
  std::size_t write = sent.size();
  for (std::size_t i = n0; i < sent.size(); ++i)
    if (sent[i].bytes.rfind("S 06", 0) == 0) write = i;
  ASSERT_LT(write, sent.size());
  const std::string frame = sent[write].bytes;
  ASSERT_EQ(frame.size(), 70u);
  EXPECT_EQ(frame.substr(0, 8), "S 06  Q ");
  EXPECT_EQ(frame.substr(68), "Q\r");
  EXPECT_EQ(twelve_bit_value(frame[62], frame[63]), 350);  // W, the last pair
  EXPECT_EQ(frame.substr(64, 4), checksum_of(frame));
  EXPECT_TRUE(sent[write].rts_raised);

  ASSERT_TRUE(b.s.run_until([&] { return st.par(6, kColMark) == kMarkRead; }, 20));
  std::size_t reread = 0;
  for (std::size_t i = write + 1; i < sent.size(); ++i)
    if (sent[i].bytes == "R06 NT?\r") reread = i;
  EXPECT_GT(reread, write);
  EXPECT_EQ(b.bus->channel(6).params[kColW], 350);
  EXPECT_EQ(st.par(6, kColW), 350);
  EXPECT_EQ(b.s.program().core.sets.count(SetOrigin::console, SetOutcome::verified), 1u);
  // The read-back redrew the blocks: channel 6's W in the G block.
  b.s.run(0.2);
  EXPECT_EQ(b.s.text(15, 66, 5), "  350");
  EXPECT_EQ(b.s.text(21, 57, 4), " 68 ");
}

// A channel stuck at "?" has the poll cycle redraw the view on every re-read;
// an edit of another channel typed at an operator's pace survives those
// redraws and reaches the wire. A finished edit still empties the box.
TEST(ChangeBox, AStuckChannelDoesNotWipeAnEditInProgress) {
  BoxScenario b('e', make_sim_bus(8));
  State& st = b.st();
  ASSERT_TRUE(b.s.run_until([&] { return st.par(7, kColMark) == kMarkRead; }, 20));
  b.bus->set_fault(5, SimFault::Silent);
  st.par(5, kColMark) = kMarkVerify;
  for (char c : std::string("6\rw \r350")) {
    if (c == '\r') b.s.enter();
    else b.s.type(std::string(1, c));
    b.s.run(0.6);
  }
  EXPECT_EQ(b.field(0), "06");
  EXPECT_EQ(b.field(1), "W ");
  EXPECT_EQ(b.field(2), "0350");
  b.s.enter();
  b.s.run(0.3);
  EXPECT_EQ(st.par(6, kColW), 350);
  EXPECT_EQ(b.field(0), "xx");
  ASSERT_TRUE(b.s.run_until([&] { return b.bus->channel(6).params[kColW] == 350; }, 20));
  EXPECT_EQ(st.par(5, kColMark), kMarkVerify);
}

}  // namespace
}  // namespace tempbus
