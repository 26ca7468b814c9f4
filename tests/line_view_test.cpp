/*
 * Runs the whole program in a scripted scenario and compares screen rows, text slices and cell
 * colours with what the line view should draw. LineScenario brings the program up, fills the
 * parameter table and opens the view, so the tests start from the same drawn screen and differ in
 * language and channel count. From there a test changes table cells, sets the first channel shown
 * or presses F6 or F7. It then lets scenario time run before it reads the screen, because a change
 * has to be drawn first.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/scenario.h"
#include "views/views.h"

namespace tempbus {
namespace {

constexpr uint8_t colour(Colour c) { return static_cast<uint8_t>(c); }

// Right-aligned 7-character fields of the six channels.
std::string fields(std::initializer_list<int> values) {
  // Pads each number on the left to seven places, so 735 becomes four spaces and "735". A number
  // of more than seven characters would make the unsigned subtraction wrap, so expected values
  // must stay shorter.
  std::string out;
  for (int v : values) {
    std::string d = std::to_string(v);
    out += std::string(7 - d.size(), ' ') + d;
  }
  return out;
}

const std::string kScale = std::string(35, ' ') + "║";

// Channels 1..8 with a parameter set; each value names its channel and column.
void fill_channels(State& st) {
  // A cell holds channel times 100 plus column: channel 3 has 313 in column 13. A value from the
  // wrong row or column therefore shows up as a wrong number. G4 gets the positive channel number
  // instead, which keeps the banner off.
  for (int ch = 1; ch <= 8; ++ch) {
    for (int col : {kColX, kColW, kColLMinus, kColLPlus, 13, 14, 15, 16, 17, kColK2})
      st.par(ch, col) = static_cast<int16_t>(ch * 100 + col);
    st.par(ch, kColG4) = static_cast<int16_t>(ch);
  }
}

struct LineScenario {
  Scenario s;
  LineScenario(char language, int channels = 8) {
    // The table is filled after start-up and before F1, so the values are there when the view
    // first draws.
    s.start_up(language, '1', std::to_string(channels));
    fill_channels(s.st());
    s.fkey(1);
    s.run(0.3);
  }
};

TEST(LineView, RowsOfSixChannelsInGerman) {
  LineScenario ls('d');
  Scenario& s = ls.s;
  EXPECT_EQ(s.row(2), std::string(80, ' '));
  EXPECT_EQ(s.row(3), "  1 Regelkreisnummer        No     ║" + fields({1, 2, 3, 4, 5, 6}) + "  ");
  EXPECT_EQ(s.row(4), " " + std::string(78, '-') + " ");
  struct Row {
    int row;
    std::string number_and_label;
    int col;
  };
  const Row rows[] = {
      {6, " 35 Regelgrösse             X     ", kColX},
      {7, " 34 Sollwert aktiv          W     ", kColW},
      {8, " 32 Grenzwert unten         L-    ", kColLMinus},
      {9, " 33 Grenzwert oben          L+    ", kColLPlus},
      {12, " 13 Reglerverstärkung       H0    ", 13},
      {13, " 14 Reglerverst. 1.SP/2.SP  H1    ", 14},
      {14, " 15 Totzone/ 3.Grenzwert    H2    ", 15},
      {15, " 16 Verzugszeit Tu          H3    ", 16},
      {16, " 17 Ausgleichszeit Tg       H4    ", 17},
      {19, " 5  Reglermodus             K2    ", kColK2},
  };
  for (const Row& r : rows) {
    const int c = r.col;
    // For X, column 35, the six fields read 135, 235 and so on up to 635. Label, bar, 42
    // characters of fields and two blanks make up the 80 columns.
    EXPECT_EQ(s.row(r.row), r.number_and_label + " ║" +
                                fields({100 + c, 200 + c, 300 + c, 400 + c, 500 + c, 600 + c}) + "  ")
        << "row " << r.row;
  }
  EXPECT_EQ(s.row(17), " 27 Systemabtastzeit        G4     ║" + fields({1, 2, 3, 4, 5, 6}) + "  ");
  for (int r : {5, 10, 11, 18}) EXPECT_EQ(s.row(r), kScale + std::string(44, ' ')) << r;
  for (int r = 20; r <= 24; ++r) EXPECT_EQ(s.row(r), std::string(80, ' ')) << r;

  // Labels light green, the rest light grey, all on blue.
  for (int r : {3, 6, 19}) {
    EXPECT_EQ(s.cell(r, 3).fg, colour(Colour::LightGrey)) << r;
    // ASSERT ends the test at the first wrong cell, where EXPECT would report each column of the
    // row. Column 36 is the bar and 78 the last digit of the sixth field.
    for (int c = 5; c <= 34; ++c) ASSERT_EQ(s.cell(r, c).fg, colour(Colour::LightGreen)) << r << "," << c;
    EXPECT_EQ(s.cell(r, 36).fg, colour(Colour::LightGrey)) << r;
    EXPECT_EQ(s.cell(r, 78).fg, colour(Colour::LightGrey)) << r;
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(s.cell(r, c).bg, colour(Colour::Blue)) << r << "," << c;
  }
}

TEST(LineView, EnglishLabelsAndTheBannerComingAndGoing) {
  LineScenario ls('e');
  Scenario& s = ls.s;
  EXPECT_EQ(s.text(6, 1, 36), " 35 process variable        X      ║");
  EXPECT_EQ(s.text(17, 1, 36), " 27 cycle time              G4     ║");
  EXPECT_EQ(s.row(1), std::string(80, ' '));

  // Channel 4, the last of the four the banner looks at, lost its set.
  s.st().par(4, kColG4) = 0;
  s.run(0.1);
  EXPECT_EQ(s.text(1, 1, 73), "  **********  data transmission incomplete or incorrect  ****************");
  for (int c = 2; c <= 73; ++c) ASSERT_EQ(s.cell(1, c).fg, colour(Colour::White)) << c;
  EXPECT_EQ(s.cell(1, 2).bg, colour(Colour::Blue));

  // Channels 5 and 6 are shown but not looked at.
  s.st().par(4, kColG4) = 3;
  // Channel 4 is positive again, so a banner now could come only from these two, one zero and one
  // negative.
  s.st().par(5, kColG4) = 0;
  s.st().par(6, kColG4) = -1;
  s.run(0.1);
  EXPECT_EQ(s.row(1), std::string(80, ' '));
}

TEST(LineView, GermanBannerForAWindowWithAChannelNeverRead) {
  LineScenario ls('d');
  Scenario& s = ls.s;
  views(s.program()).first = 7;  // channels 7, 8 and the never read 9, 10
  s.run(0.1);
  EXPECT_EQ(s.text(1, 2, 77), " **********  Datenuebertragung nicht abgeschlossen oder gestoert  ***********");
  EXPECT_EQ(s.text(3, 37, 42), fields({7, 8, 9, 10, 11, 12}));
  // Channels 9 to 12 have table rows that were never filled, so they show 0 and not blanks.
  EXPECT_EQ(s.text(6, 37, 42), fields({735, 835, 0, 0, 0, 0}));
}

TEST(LineView, F6AndF7PageByTwoAndWrap) {
  LineScenario ls('e');
  Scenario& s = ls.s;
  EXPECT_EQ(views(s.program()).step, 2);
  // With eight channels the step after 7 would start at 9, so it wraps to 1. That leaves F7 below
  // to wrap the other way, from 1 back to 7.
  const int expected_f6[] = {3, 5, 7, 1};
  for (int first : expected_f6) {
    s.fkey(6);
    s.run(0.1);
    EXPECT_EQ(views(s.program()).first, first);
    EXPECT_EQ(s.text(3, 37, 7), fields({first}));
  }
  s.fkey(7);
  s.run(0.1);
  EXPECT_EQ(views(s.program()).first, 7);
  EXPECT_EQ(s.text(3, 37, 42), fields({7, 8, 9, 10, 11, 12}));
}

TEST(LineView, WindowPastTheTableShowsBlankFields) {
  LineScenario ls('e', 32);
  Scenario& s = ls.s;
  s.fkey(7);  // from 1 to 31: channels 31..36
  s.run(0.3);
  EXPECT_EQ(view_mode(s.program()), ViewMode::line);
  EXPECT_EQ(views(s.program()).first, 31);
  // Rows 33 and 34 of the table hold channel number 0; 35 and 36 do not exist.
  EXPECT_EQ(s.text(3, 37, 44), fields({31, 32, 0, 0}) + std::string(14, ' ') + "  ");
  // Column 65 is where the fifth field begins: 37 plus four fields of seven. The G4 row must be
  // blank from there to the edge as well.
  EXPECT_EQ(s.text(17, 65, 16), std::string(16, ' '));
}

}  // namespace
}  // namespace tempbus
