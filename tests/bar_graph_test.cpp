/*
 * Checks the bar graph screen in two layers. The helper functions for deviation, bar cells, status
 * word and date are tested directly with tables of cases; after that a fixture fills the channel
 * table, presses F4 and compares the drawn screen. Eight strips, ten columns wide, show
 * consecutive channels from the window start. The frame with names and numbers is drawn on entry
 * and on paging, while bars, values and status words follow the table on each pass.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scenario.h"
#include "views/bar_graph.h"
#include "views/views.h"

namespace tempbus {
namespace {

constexpr uint8_t colour(Colour c) { return static_cast<uint8_t>(c); }

TEST(BarGraph, DeviationRounding) {
  struct Case {
    int16_t x, w, g4;
    int d;
  };
  // With G4 at 5 the result is a tenth of x - w, halves rounded away from zero: 525 - 500 = 25
  // gives 3, and 475 - 500 gives -3. It is not limited here, so 4095 against 0 gives 410. A G4 of
  // zero or less gives 0 whatever the values.
  const Case cases[] = {
      {520, 500, 5, 2},  {470, 500, 5, -3}, {525, 500, 5, 3},  {475, 500, 5, -3}, {505, 500, 5, 1},
      {495, 500, 5, -1}, {504, 500, 5, 0},  {565, 500, 5, 7},  {4095, 0, 5, 410}, {0, 4095, 5, -410},
      {520, 500, 0, 0},  {520, 500, -3, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bar_deviation(c.x, c.w, c.g4), c.d) << c.x << " - " << c.w << ", G4 " << c.g4;
}

// The bar column from level +6 (row 6) down to -6 (row 18): "#" full block,
// "u"/"l" upper/lower half, "g" the light green zero block, "." blank; every
// other mark is red.
std::string bar_picture(int d) {
  std::string out;
  for (int level = 6; level >= -6; --level) {
    // The glyphs are code page 437 bytes. Only a full block tells green from red in the picture;
    // the colour of the other marks is left to the check below.
    BarCell c = bar_cell(d, level);
    switch (c.glyph) {
      case 0xDB: out += c.fg == Colour::LightGreen ? 'g' : '#'; break;
      case 0xDF: out += 'u'; break;
      case 0xDC: out += 'l'; break;
      default: out += '.'; break;
    }
    const Colour expected = c.glyph == ' '                        ? Colour::LightGrey
                            : c.fg == Colour::LightGreen ? Colour::LightGreen
                                                         : Colour::Red;
    EXPECT_EQ(c.fg, expected) << d << " " << level;
  }
  return out;
}

TEST(BarGraph, BarLevels) {
  struct Case {
    int d;
    std::string picture;  // levels 6..1, 0, -1..-6
  };
  // A bar runs from the middle of level 0 to the middle of level d, so both ends are half blocks:
  // d = 2 gives a lower half at level 2, a full block at 1 and an upper half at 0. From 7 on the
  // end level is full too, and larger deviations look the same. Zero has no length and shows one
  // green block instead.
  const Case cases[] = {
      {2, "....l#u......"},  {-3, "......l##u..."}, {1, ".....lu......"},  {6, "l#####u......"},
      {7, "######u......"},  {65, "######u......"}, {-6, "......l#####u"}, {-7, "......l######"},
      {-400, "......l######"}, {0, "......g......"},
  };
  for (const Case& c : cases) EXPECT_EQ(bar_picture(c.d), c.picture) << c.d;
}

TEST(BarGraph, StatusWordPrecedence) {
  struct Case {
    int16_t e3, e4;
    std::string word;
  };
  // Bit 1 or bit 8 of E3 gives SER and hides any alarm in E4; bits 2 and 4 do not, as the case
  // with 6 shows. In E4, bit 4 wins over bit 8, so 12 reads ALH.
  const Case cases[] = {
      {1, 4, "SER "}, {8, 8, "SER "}, {0, 4, "ALH "}, {0, 12, "ALH "},
      {0, 8, "ALL "}, {6, 3, "    "}, {0, 0, "    "},
  };
  for (const Case& c : cases) EXPECT_EQ(bar_status_word(c.e3, c.e4), c.word) << c.e3 << "/" << c.e4;
}

TEST(BarGraph, Date) {
  // The input is month-day-year; the flag keeps it as it is, otherwise it becomes day.month.year.
  EXPECT_EQ(bar_date("12-21-2026", false), "21.12.2026");
  EXPECT_EQ(bar_date("12-21-2026", true), "12-21-2026");
  EXPECT_EQ(bar_date("01-05-1999", false), "05.01.1999");
}

struct BarScenario {
  Scenario s;
  explicit BarScenario(char language = 'e', int channels = 8, int first = 1) {
    s.start_up(language, '1', std::to_string(channels));
    State& st = s.st();
    views(s.program()).first = static_cast<int16_t>(first);
    for (int ch = 1; ch <= 8; ++ch) {
      // A positive G4 makes the channel count as having a parameter set. It is set before F4
      // because the frame prints the name only for such channels.
      st.par(ch, kColG4) = 5;
      st.par(ch, kColW) = 500;
      // X equal to W gives d = 0, so channels 3 to 8 start with the green zero block.
      st.par(ch, kColX) = 500;
    }
    st.par(1, kColX) = 520;  // d = 2
    st.par(2, kColX) = 470;  // d = -3
    s.fkey(4);
    s.run(0.3);
  }
  // Glyphs of strip k's bar column, rows 6..18.
  std::string column(int k) {
    std::string out;
    // Strips count from 0, so strip 2 is drawn in column 27. Level 0 lies in row 12, and a level n
    // in row 12 - n.
    for (int row = 6; row <= 18; ++row) out += s.text(row, 10 * k + 7, 1);
    return out;
  }
};

TEST(BarGraph, FrameNamesValuesAndBarsInEnglish) {
  BarScenario b('e');
  Scenario& s = b.s;
  EXPECT_EQ(s.text(1, 55, 10), "12-21-2026");
  EXPECT_EQ(s.text(1, 73, 5), "10:00");
  EXPECT_EQ(s.text(2, 2, 8), " zone  1");
  EXPECT_EQ(s.text(3, 2, 8), " nr    1");
  EXPECT_EQ(s.text(3, 72, 8), " nr    8");
  EXPECT_EQ(s.text(4, 2, 9), "┌───────┐");
  EXPECT_EQ(s.text(5, 2, 9), "│ %  xw │");
  EXPECT_EQ(s.text(6, 2, 9), "│+6║    │");
  EXPECT_EQ(s.text(9, 2, 5), "│+3║ ");
  // The half block in column 7 is the foot of channel 1's bar, whose deviation is 2.
  EXPECT_EQ(s.text(12, 2, 9), "│ 0══▀  │");
  EXPECT_EQ(s.text(15, 2, 5), "│-3║ ");
  EXPECT_EQ(s.text(18, 2, 5), "│-6║ ");
  EXPECT_EQ(s.text(19, 72, 9), "└───────┘");
  EXPECT_EQ(s.text(20, 3, 9), "X   520  ");
  EXPECT_EQ(s.text(21, 3, 9), "W   500  ");
  // The last strip's lines end in column 80; their last blank wraps to column 1.
  EXPECT_EQ(s.text(20, 73, 8), "X   500 ");
  EXPECT_EQ(s.text(21, 1, 2), "  ");

  EXPECT_EQ(b.column(0), "    ▄█▀      ");
  EXPECT_EQ(b.column(1), "      ▄██▀   ");
  // A deviation of 2 reaches from row 12 up to row 10; -3 in the next strip reaches down to row
  // 15. The empty cell above the bar keeps the grey of the background.
  for (int row = 10; row <= 12; ++row) EXPECT_EQ(s.cell(row, 7).fg, colour(Colour::Red)) << row;
  EXPECT_EQ(s.cell(9, 7).fg, colour(Colour::LightGrey));
  for (int row = 12; row <= 15; ++row) EXPECT_EQ(s.cell(row, 17).fg, colour(Colour::Red)) << row;
  EXPECT_EQ(b.column(2), "      █      ");
  EXPECT_EQ(s.cell(12, 27).fg, colour(Colour::LightGreen));
  EXPECT_EQ(s.cell(12, 27).bg, colour(Colour::Blue));
}

TEST(BarGraph, GermanDateAndStatusWordsInLightGreen) {
  BarScenario b('d');
  Scenario& s = b.s;
  EXPECT_EQ(s.text(1, 55, 10), "21.12.2026");
  s.st().par(3, kColE3) = 1;
  s.st().par(3, kColE4) = 4;
  // Channels 3 to 5 cover the three words, and channel 6, with neither error nor alarm, stays
  // blank. Channel 3 has both, so SER must win.
  s.st().par(4, kColE4) = 4;
  s.st().par(5, kColE4) = 8;
  s.run(0.1);
  EXPECT_EQ(s.text(23, 27, 4), "SER ");
  EXPECT_EQ(s.text(23, 37, 4), "ALH ");
  EXPECT_EQ(s.text(23, 47, 4), "ALL ");
  EXPECT_EQ(s.text(23, 57, 4), "    ");
  EXPECT_EQ(s.cell(23, 27).fg, colour(Colour::LightGreen));
  // Bars follow the table on every pass, and a shrinking bar leaves nothing.
  s.st().par(1, kColX) = 500;
  s.run(0.1);
  EXPECT_EQ(b.column(0), "      █      ");
}

TEST(BarGraph, ChannelWithoutParameterSetShowsOnlyItsNumber) {
  for (int16_t g4 : {int16_t{0}, int16_t{-2}}) {
    BarScenario b('e');
    Scenario& s = b.s;
    // The status word has to be on the screen before G4 is taken away, otherwise the check that it
    // stays would prove nothing.
    s.st().par(3, kColE4) = 4;
    s.run(0.1);
    s.st().par(3, kColG4) = g4;
    s.run(0.1);
    // Losing the parameter set wipes the name and both value lines at once; the bar falls back to
    // d = 0.
    EXPECT_EQ(s.text(2, 22, 9), std::string(9, ' ')) << g4;
    EXPECT_EQ(s.text(20, 22, 9), std::string(9, ' ')) << g4;
    EXPECT_EQ(s.text(21, 22, 9), std::string(9, ' ')) << g4;
    EXPECT_EQ(s.text(3, 22, 8), " nr    3") << g4;
    EXPECT_EQ(s.text(23, 27, 4), "ALH ") << g4;  // the last status word stays
    EXPECT_EQ(b.column(2), "      █      ") << g4;
    EXPECT_EQ(s.cell(12, 27).fg, colour(Colour::LightGreen)) << g4;
    // A redrawn frame leaves the name out.
    s.fkey(6);
    // One page forward and one back returns to channel 1 with a newly drawn frame. Channel 2's
    // name shows that names were printed, so the gap at channel 3 is deliberate.
    s.fkey(7);
    s.run(0.2);
    EXPECT_EQ(s.text(2, 22, 9), std::string(9, ' ')) << g4;
    EXPECT_EQ(s.text(2, 12, 8), " zone  2") << g4;
  }
}

TEST(BarGraph, PagingRedrawsTheFrameForTheNextChannels) {
  BarScenario b('e');
  Scenario& s = b.s;
  // Paging moves by four although eight strips are shown, so neighbouring pages overlap by half.
  EXPECT_EQ(views(s.program()).step, 4);
  s.fkey(6);
  s.run(0.2);
  EXPECT_EQ(views(s.program()).first, 5);
  EXPECT_EQ(s.text(3, 2, 8), " nr    5");
  EXPECT_EQ(s.text(3, 72, 8), " nr   12");
  EXPECT_EQ(s.text(2, 42, 8), std::string(8, ' '));  // channel 9 was never read
  s.fkey(6);
  s.run(0.2);
  // 5 + 4 = 9 lies past the eight channels of the bus, so the start wraps to 1.
  EXPECT_EQ(views(s.program()).first, 1);
  EXPECT_EQ(s.text(3, 72, 8), " nr    8");
}

TEST(BarGraph, StripsPastTheTableStayEmpty) {
  // From 29, the first four strips show channels 29 to 32, the end of the bus.
  BarScenario b('e', 32, 29);
  Scenario& s = b.s;
  EXPECT_EQ(view_mode(s.program()), ViewMode::bar_graph);
  EXPECT_EQ(s.text(3, 42, 8), " nr    0");  // table row 33 holds no address
  // Strips 6 and 7 would be channels 35 and 36: no name, number or values, but the box and the
  // green zero block are still drawn.
  for (int c : {62, 72}) {
    EXPECT_EQ(s.text(2, c, 8), std::string(8, ' ')) << c;
    EXPECT_EQ(s.text(3, c, 8), std::string(8, ' ')) << c;
    EXPECT_EQ(s.text(20, c, 9), std::string(9, ' ')) << c;
    EXPECT_EQ(s.text(4, c, 9), "┌───────┐") << c;
  }
  EXPECT_EQ(b.column(7), "      █      ");
}

TEST(BarGraph, F9EndsTheLoopOnTheMenu) {
  BarScenario b('e');
  Scenario& s = b.s;
  s.fkey(9);
  s.run(0.3);
  EXPECT_EQ(view_mode(s.program()), ViewMode::menu);
  EXPECT_EQ(views(s.program()).bar_drawn, false);
  EXPECT_EQ(s.text(9, 25, 24), "S E L E C T  J O B ! ! !");
  // Row 12 held the zero line of all the strips, so blanks here show that the graph was cleared
  // and no later pass drew it again.
  EXPECT_EQ(s.row(12), std::string(80, ' '));
}

}  // namespace
}  // namespace tempbus
