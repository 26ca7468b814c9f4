/*
 * Checks the tabular channel screen by running a whole simulated program and reading text and
 * colours back from its screen cells. A fixture fills table rows 1 to 8 with values that tell
 * which cell they came from, presses F2 and lets the first draw finish; the screen tests then
 * change the table or press keys, run the clock on and compare. Two refresh speeds matter: the
 * parameter blocks in screen rows 1 to 17 are drawn on entry, on paging and after an idle wait,
 * while the value rows 20 to 23 follow the table within a tenth of a second.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/scenario.h"
#include "views/array_view.h"
#include "views/views.h"

namespace tempbus {
namespace {

constexpr uint8_t colour(Colour c) { return static_cast<uint8_t>(c); }

ScenarioOptions starting_at(WallTime start) {
  ScenarioOptions o;
  o.start = start;
  return o;
}

struct ArrayScenario {
  Scenario s;
  explicit ArrayScenario(char language = 'e', int first = 1, int channels = 8,
                         WallTime start = ScenarioOptions{}.start)
      : s(starting_at(start)) {
    s.start_up(language, '1', std::to_string(channels));
    // The window start and the table must be set before F2: the blocks are drawn on entry, and a
    // later change would stay unseen until the idle redraw.
    views(s.program()).first = static_cast<int16_t>(first);
    for (int ch = 1; ch <= 8; ++ch) {
      s.st().par(ch, 2) = static_cast<int16_t>(ch + 10);
      // Each value names its cell: channel 2 in column 3 (K0) holds 203, channel 4 in column 34
      // (W) holds 434. A swapped row or a shifted column therefore shows up in the expected text.
      for (int col = kColK0; col <= kColW; ++col) s.st().par(ch, col) = static_cast<int16_t>(ch * 100 + col);
    }
    s.fkey(2);
    s.run(0.3);
  }
};

TEST(ArrayView, ValueFormats) {
  struct Case {
    int16_t v;
    std::string decimal, hex;
  };
  // Decimal shows the last four digits of the magnitude and drops the sign: 12345 gives 2345, -5
  // gives 0005. -32768 gives 2768, although its magnitude does not fit an int16_t. Hex shows the
  // 16 bits as stored, so -5 is FFFB.
  const Case cases[] = {
      {0, "0000", "0000"},     {7, "0007", "0007"},     {42, "0042", "002A"},
      {4095, "4095", "0FFF"},  {12345, "2345", "3039"}, {-5, "0005", "FFFB"},
      {-1, "0001", "FFFF"},    {-32768, "2768", "8000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decimal4(c.v), c.decimal) << c.v;
    EXPECT_EQ(hex4(c.v), c.hex) << c.v;
  }
  // The mark is shown as its decimal character code, 68 being ASCII "D", padded to four columns so
  // that a shorter one overwrites a longer one.
  EXPECT_EQ(status_mark_text(kMarkRead), " 68 ");
  EXPECT_EQ(status_mark_text(kMarkWrite), " 65 ");
  EXPECT_EQ(status_mark_text(kMarkVerify), " 63 ");
  EXPECT_EQ(status_mark_text(kMarkNone), " 0  ");
}

TEST(ArrayView, StaticBlocksOfTheModuleHoldingTheWindowStart) {
  ArrayScenario as('e', 3);  // the module of channels 1..4
  Scenario& s = as.s;
  // The window starts at 3, but the blocks show whole modules of four, so they begin at channel 1
  // and screen rows 2 to 5 hold channels 1 to 4.
  EXPECT_EQ(views(s.program()).module_first, 1);
  EXPECT_EQ(views(s.program()).step, 4);
  EXPECT_EQ(s.text(1, 1, 70), "   No    *   K0   K1   K2   K3   K4   K5   K6   K7   K8   K9          ");
  for (int c = 1; c <= 70; ++c) ASSERT_EQ(s.cell(1, c).fg, colour(Colour::LightGreen)) << c;
  EXPECT_EQ(s.text(2, 1, 60),
            "    1 ║ 11  103  104  105  106  107  108  109  110  111  112");
  EXPECT_EQ(s.text(5, 1, 60),
            "    4 ║ 14  403  404  405  406  407  408  409  410  411  412");
  EXPECT_EQ(s.text(6, 1, 8), "      ║ ");
  EXPECT_EQ(s.text(7, 1, 70), "      ║      H0   H1   H2   H3   H4   H5   H6   H7   H8   H9          ");
  // Captions are light green, the frame line in column 7 light grey.
  EXPECT_EQ(s.cell(7, 7).fg, colour(Colour::LightGrey));
  EXPECT_EQ(s.cell(7, 14).fg, colour(Colour::LightGreen));
  EXPECT_EQ(s.text(8, 1, 60),
            "      ║     113  114  115  116  117  118  119  120  121  122");
  EXPECT_EQ(s.text(13, 1, 70), "      ║      G0   G1   G2   G3   G4   G5   G6   G7   G8   L-   L+   W ");
  EXPECT_EQ(s.text(17, 1, 70),
            "      ║     423  424  425  426  427  428  429  430  431  432  433  434");
  EXPECT_EQ(s.text(18, 1, 7), "      ║");
  EXPECT_EQ(s.text(19, 1, 60), "values║       X   E8    Y   E0   E2   E3   E4   E5   E7 stat");
  EXPECT_EQ(s.cell(19, 1).fg, colour(Colour::LightGreen));
  EXPECT_EQ(s.cell(19, 7).fg, colour(Colour::LightGrey));
  EXPECT_EQ(s.cell(19, 60).fg, colour(Colour::LightGreen));
}

TEST(ArrayView, GermanCaptionsAndChangeBox) {
  ArrayScenario as('d');
  Scenario& s = as.s;
  EXPECT_EQ(s.text(19, 1, 6), " Werte");
  const std::string box[] = {
      "╔═════════════════╗", "║Parameter ändern:║", "║ Rxx     Regelkr ║", "║  xx     Param.  ║",
      "║  xxxx   Wert    ║", "║Ta.0-9,K,H,G,<CR>║", "╚═════════════════╝",
  };
  // The box fills rows 18 to 24 and columns 61 to 79, next to the last column of the value rows.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(s.text(18 + i, 61, 19), box[i]) << 18 + i;
  EXPECT_EQ(s.cell(19, 62).fg, colour(Colour::LightGreen));
  EXPECT_EQ(s.cell(19, 61).fg, colour(Colour::LightGrey));
  EXPECT_EQ(s.cell(20, 64).bg, colour(Colour::Blue));  // placeholders until the first key
}

TEST(ArrayView, EnglishChangeBox) {
  ArrayScenario as('e');
  Scenario& s = as.s;
  const std::string box[] = {"║change parameter:║", "║ Rxx     channel ║", "║  xx     param.  ║",
                             "║  xxxx   value   ║", "║use 0-9,K,H,G<CR>║"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.text(19 + i, 61, 19), box[i]) << 19 + i;
}

TEST(ArrayView, ValueRowsEveryPass) {
  ArrayScenario as('e', 5);
  Scenario& s = as.s;
  State& st = s.st();
  const int16_t marks[] = {kMarkRead, kMarkWrite, kMarkVerify, kMarkNone};
  for (int r = 0; r < 4; ++r) {
    const int ch = 5 + r;
    st.par(ch, kColX) = static_cast<int16_t>(7 + r);
    // 4095 would read 0FFF in hex and 0x0ABC would read 2748 in decimal, so these two values show
    // which format each column uses.
    st.par(ch, kColE8) = 4095;
    st.par(ch, kColY) = 0x0ABC;
    // Columns 38 to 43 appear under E0, E2, E3, E4, E5 and E7, in hex.
    for (int col = 38; col <= 43; ++col) st.par(ch, col) = static_cast<int16_t>(col - 38);
    st.par(ch, kColMark) = marks[r];
  }
  // Negative values tell the formats apart: X loses its sign and reads 0025, while -1 in the last
  // hex column reads FFFF.
  st.par(8, kColX) = -25;
  st.par(8, 43) = -1;
  s.run(0.1);
  EXPECT_EQ(s.text(20, 1, 60), "      ║    0007 4095 0ABC 0000 0001 0002 0003 0004 0005  68 ");
  EXPECT_EQ(s.text(21, 57, 4), " 65 ");
  EXPECT_EQ(s.text(22, 57, 4), " 63 ");
  EXPECT_EQ(s.text(23, 1, 60), "      ║    0025 4095 0ABC 0000 0001 0002 0003 0004 FFFF  0  ");
  // The row ends at column 60, so the box border in column 61 must survive each pass.
  EXPECT_EQ(s.text(23, 61, 1), "║");
  EXPECT_EQ(s.cell(20, 12).fg, colour(Colour::LightGrey));
}

TEST(ArrayView, DiagnosticsLineStaysLeftOfTheChangeBox) {
  ArrayScenario as('e');
  Scenario& s = as.s;
  struct Case {
    std::string frame;
    std::size_t reply_length;
    std::string expected;  // columns 38..60
  };
  // The request takes seven columns and is cut there, so 69 Z's leave seven. The reply length
  // starts at column 49 whatever its number of digits, and the rest is blanked up to column 60,
  // which wipes longer text from the case before.
  const Case cases[] = {
      {"R05 NF?", 61, "R05 NF?    61          "},
      {"", 0, "           0           "},
      {std::string(69, 'Z'), 1234, "ZZZZZZZ    1234        "},
  };
  // No more ticks: only the test sets the link's texts.
  s.program().core.link.tick_start = s.platform().now() + 1e6;
  s.run(1);
  for (const Case& c : cases) {
    s.program().core.link.request.frame = c.frame;
    s.program().core.link.reply_text = std::string(c.reply_length, '@');
    s.run(0.05);
    EXPECT_EQ(s.text(18, 38, 23), c.expected) << c.frame;
    EXPECT_EQ(s.text(18, 61, 19), "╔═════════════════╗");
  }
}

TEST(ArrayView, BlocksRedrawEightSecondsAfterTheLastActivity) {
  // Also across midnight, where the time of day starts again at 0.
  for (WallTime start : {WallTime{2026, 12, 21, 10, 0, 0, 0}, WallTime{2026, 12, 21, 23, 59, 50, 0}}) {
    ArrayScenario as('e', 1, 8, start);
    Scenario& s = as.s;
    s.st().par(2, kColK0) = 77;
    // About 5.3 s after F2, so still inside the eight seconds; 203 is the value from the fixture.
    s.run(5);
    EXPECT_EQ(s.text(3, 11, 5), "  203") << start.hour;  // the blocks wait for the idle redraw
    // Now about 8.8 s have passed and the redraw has happened.
    s.run(3.5);
    EXPECT_EQ(s.text(3, 11, 5), "   77") << start.hour;
    if (start.hour == 23) {
      EXPECT_LT(s.program().con.timer(), 60);  // past midnight
    }
    s.st().par(2, kColK0) = 78;
    // The redraw itself starts a new wait: at about 15.8 s the second one, due near 16 s, is still
    // to come, and 1.5 s later it is done.
    s.run(7);
    EXPECT_EQ(s.text(3, 11, 5), "   77") << start.hour;
    s.run(1.5);
    EXPECT_EQ(s.text(3, 11, 5), "   78") << start.hour;
  }
}

TEST(ArrayView, F6FromAWindowStartOfThreeShowsTheNextModule) {
  ArrayScenario as('e', 3);
  Scenario& s = as.s;
  s.fkey(6);
  s.run(0.2);
  // Paging moves the start by four and does not align it: 3 becomes 7, and the blocks show the
  // module 5 to 8 that holds it.
  EXPECT_EQ(views(s.program()).first, 7);
  EXPECT_EQ(s.text(2, 1, 6), "    5 ");
  EXPECT_EQ(s.text(5, 1, 6), "    8 ");
  s.fkey(7);
  s.run(0.2);
  EXPECT_EQ(views(s.program()).first, 3);
  s.fkey(7);
  s.run(0.2);
  // 3 - 4 would fall below channel 1, so the start wraps to the last module, 8 - 3 = 5.
  EXPECT_EQ(views(s.program()).first, 5);  // bus_last - 3
}

TEST(ArrayView, F7AtTheStartOfThirtyTwoChannelsShowsTheLastModule) {
  ArrayScenario as('e', 1, 32);
  Scenario& s = as.s;
  s.fkey(7);
  s.run(0.2);
  // 1 - 4 wraps in the same way, to 32 - 3 = 29.
  EXPECT_EQ(views(s.program()).first, 29);
  EXPECT_EQ(s.text(2, 1, 6), "   29 ");
  EXPECT_EQ(s.text(5, 1, 6), "   32 ");
}

}  // namespace
}  // namespace tempbus
