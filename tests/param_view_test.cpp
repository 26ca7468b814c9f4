// The parameter view's pages on the whole program: header, the decoded lines
// of both pages, the 8-second refresh with time and banner, and the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paramview/paramview.h"
#include "platform/numbers.h"
#include "tests/support/scenario.h"
#include "views/views.h"

namespace tempbus {
namespace {

constexpr uint8_t colour(Colour c) { return static_cast<uint8_t>(c); }

// The bus is silent, so the table holds what a test puts there.
struct ParamView {
  Scenario s;
  explicit ParamView(char language = 'e', std::string_view channels = "8") { s.start_up(language, '1', channels); }
  ParTable& par() { return s.st().par; }
  // Sets column `col` of the four channels from `first` on.
  void set(int first, int col, std::vector<int> values) {
    for (std::size_t j = 0; j < values.size(); ++j)
      par()(first + static_cast<int>(j), col) = static_cast<int16_t>(values[j]);
  }
  void open() {
    s.fkey(3);
    s.run(0.5);
  }
};

// Words in 10-column fields: a blank, then the 9-character word.
std::string word_cols(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += " " + w;
  return out;
}
// A state or switch line from column 38: four word fields, then two blanks.
std::string word_fields(const std::vector<std::string>& words) { return word_cols(words) + "  "; }

TEST(ParamViewPage, HeaderAndPageOneInEnglish) {
  ParamView v('e');
  views(v.s.program()).first = 7;  // inside module 2: the view shows channels 5..8
  v.s.st().chan_name[6] = "    Oven";
  v.set(5, kColAddress, {5, 6, 17, 8});
  v.set(5, kColW, {350, 0, 4095, 12});
  v.set(5, kColG4, {10, 0, 100, 1});
  v.set(5, kColMark, {0, 'A', '?', 'D'});  // the "A" cannot be written: G4 0
  v.open();

  EXPECT_EQ(v.s.text(2, 1, 23), " controller modul #  2 ");
  EXPECT_EQ(v.s.text(2, 55, 10), "12-21-2026");
  EXPECT_EQ(v.s.text(3, 1, 16), " name of channel");
  EXPECT_EQ(v.s.text(3, 39, 38), " zone  5" + blanks(2) + "    Oven" + blanks(2) + " zone  7" + blanks(2) + " zone  8");
  EXPECT_EQ(v.s.text(4, 1, 18), " number of channel");
  EXPECT_EQ(v.s.text(4, 43, 34), "   5" + blanks(6) + "   6" + blanks(6) + "  17" + blanks(6) + "   8");
  // The separator stands on row 5, columns 1..78, although it is printed right
  // after the last channel number.
  EXPECT_EQ(v.s.text(4, 77, 4), "    ");
  EXPECT_EQ(v.s.row(5), " " + std::string(77, '-') + "  ");

  // Labels light green from column 2, values light grey; each value ends in
  // columns 46, 56, 66, 76, then the unit.
  EXPECT_EQ(v.s.text(6, 2, 30), "setpoint active         W     ");
  EXPECT_EQ(v.s.cell(6, 2).fg, colour(Colour::LightGreen));
  EXPECT_EQ(v.s.text(6, 37, 43), "       350         0      4095        12 %.");
  EXPECT_EQ(v.s.cell(6, 50).fg, colour(Colour::LightGrey));
  EXPECT_EQ(v.s.text(15, 2, 30), "cycle time              G4    ");
  EXPECT_EQ(v.s.text(15, 37, 42), "        10         0       100         1 s");
  EXPECT_EQ(v.s.text(13, 76, 3), "0 s");  // H3 is in seconds
  EXPECT_EQ(v.s.text(12, 76, 4), "0 %.");
  // Row 22: the status marks as character codes under the mark's label.
  EXPECT_EQ(v.s.text(22, 2, 30), "status array par%( , )        ");
  EXPECT_EQ(v.s.text(22, 37, 42), "         0        65        63        68  ");
  // Rows 16, 21 and 23 hold no line.
  for (int r : {16, 21, 23}) EXPECT_EQ(v.s.text(r, 1, 80), std::string(80, ' ')) << r;

  // The cursor field, W of the module's first channel, dark grey on light grey.
  EXPECT_EQ(param_view(v.s.program()).chan, 5);
  for (int c = 39; c <= 46; ++c) {
    EXPECT_EQ(v.s.cell(6, c).fg, colour(Colour::DarkGrey)) << c;
    EXPECT_EQ(v.s.cell(6, c).bg, colour(Colour::LightGrey)) << c;
  }
  EXPECT_EQ(v.s.cell(6, 38).bg, colour(Colour::Blue));
  EXPECT_EQ(v.s.cell(6, 47).bg, colour(Colour::Blue));
}

TEST(ParamViewPage, HeaderAndLabelsInGerman) {
  ParamView v('d');
  v.open();
  EXPECT_EQ(v.s.text(2, 1, 17), " Regelmodul #  1 ");
  EXPECT_EQ(v.s.text(2, 55, 10), "21.12.2026");
  EXPECT_EQ(v.s.text(3, 1, 16), " Regelkreis Name");
  EXPECT_EQ(v.s.text(4, 1, 18), "            Nummer");
  EXPECT_EQ(v.s.text(6, 2, 30), "Sollwert aktiv          W     ");
  EXPECT_EQ(v.s.text(10, 2, 30), "Reglerverstärkung       H0    ");
  // A channel never read decodes like any other: Regler, 2-Punkt, aus, Typ L.
  EXPECT_EQ(v.s.text(17, 38, 42), word_fields({" Regler  ", " Regler  ", " Regler  ", " Regler  "}));
  EXPECT_EQ(v.s.text(18, 39, 9), " 2-Punkt ");
  EXPECT_EQ(v.s.text(19, 49, 9), "  aus    ");
  EXPECT_EQ(v.s.text(20, 59, 9), " Typ L   ");
}

// Each state line decodes its code into one of its words.
TEST(ParamViewPage, StateLinesDecodeTheirCodes) {
  struct Case {
    int row;
    int col;
    std::vector<int> values;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      // K2: bits 0 and 1 only; 1 and 3 are both off.
      {17, kColK2, {0, 1, 2, 3}, {" control ", "   off   ", " measure ", "   off   "}},
      {17, kColK2, {60, 61, 62, 63}, {" control ", "   off   ", " measure ", "   off   "}},
      // K6 and K5: bit 3.
      {18, kColK6, {0, 8, 7, 15}, {" heat    ", " ht/cool ", " heat    ", " ht/cool "}},
      {19, kColK5, {0, 8, 7, -8}, {"  off    ", "   on    ", "  off    ", "   on    "}},
      // K3: 9 reads as the control word, 10 and 11 as linear and lin4-20,
      // 12 and beyond as special.
      {20, kColK3, {9, 10, 11, 12}, {" control ", " linear  ", " lin4-20 ", " special "}},
      {20, kColK3, {63, 0, 5, 8}, {" special ", " type L  ", " RTD 2wr ", " special "}},
      // Codes no word stands for (loaded from elsewhere) show blank.
      {20, kColK3, {-20, -7, 3, 4}, {"         ", "         ", "  ...    ", " RTD 4wr "}},
      {20, kColK3, {-1, -3, -5, -6}, {"         ", "         ", "         ", "         "}},
      {17, kColK2, {-1, -2, -3, -4}, {"   off   ", " measure ", "   off   ", " control "}},
  };
  for (const Case& c : cases) {
    ParamView v('e');
    v.set(1, c.col, c.values);
    v.open();
    EXPECT_EQ(v.s.text(c.row, 38, 42), word_fields(c.words)) << c.row << " " << c.values[0];
    EXPECT_EQ(v.s.text(c.row, 2, 26).substr(24, 2), v.s.st().par_label[c.col].substr(24, 2));
  }
}

TEST(ParamViewPage, PageTwoSwitchesProcessValuesAndStatusBits) {
  ParamView v('e');
  // K0 bit 0 autotune, bit 1 protocol line; K5 bit 1 setpoint exchange, bit 0
  // alarm delay; K7 bit 3 the unit.
  v.set(1, kColK0, {0, 1, 2, 3});
  v.set(1, kColK5, {0, 2, 1, 11});
  v.set(1, kColK7, {0, 8, 7, -1});
  v.set(1, kColX, {250, 0, 4095, 7});
  v.set(1, kColE4, {0, 2, 1, 12});
  v.set(1, kColE3, {8, 1, 1, 0});  // bit 0 of channels 1..3 is never shown
  v.open();
  v.s.fkey(5);
  v.s.run(0.5);
  ASSERT_EQ(param_view(v.s.program()).page, PvPage::two);

  EXPECT_EQ(v.s.text(6, 1, 27), " autotune                K0");
  EXPECT_EQ(v.s.cell(6, 2).fg, colour(Colour::LightGreen));
  EXPECT_EQ(v.s.text(6, 38, 42), word_fields({" enable  ", " disable ", " enable  ", " disable "}));
  EXPECT_EQ(v.s.text(7, 38, 42), word_fields({"   on    ", "   on    ", "  off    ", "  off    "}));
  EXPECT_EQ(v.s.text(8, 38, 42), word_fields({"  off    ", "   on    ", "  off    ", "   on    "}));
  EXPECT_EQ(v.s.text(9, 38, 42), word_fields({" short   ", " short   ", " long    ", " long    "}));
  EXPECT_EQ(v.s.text(10, 1, 14), " process value");
  EXPECT_EQ(v.s.text(10, 38, 42), word_fields({"  °C     ", "  °F     ", "  °C     ", "  °F     "}));
  for (int r : {11, 12, 14, 15}) EXPECT_EQ(v.s.text(r, 1, 80), std::string(80, ' ')) << r;
  EXPECT_EQ(v.s.text(13, 1, 31), " process variable        X     ");
  EXPECT_EQ(v.s.text(13, 34, 43), "       250         0      4095         7 %.");
  EXPECT_EQ(v.s.text(16, 1, 26), " output" + blanks(18) + "I");
  EXPECT_EQ(v.s.text(17, 23, 4), "  II");
  EXPECT_EQ(v.s.text(18, 1, 26), " alarm" + blanks(17) + "low");
  EXPECT_EQ(v.s.text(19, 23, 4), "high");
  EXPECT_EQ(v.s.text(21, 2, 6), "sensor");
  EXPECT_EQ(v.s.text(22, 2, 13), "cold junction");
  // Outputs: E4 bit 1 (I) and bit 0 (II); alarms bit 3 (low) and bit 2 (high).
  const std::string on = "   on    ", off = "  off    ", normal = " normal  ", error = " ERROR   ";
  EXPECT_EQ(v.s.text(16, 37, 40), word_cols({off, on, off, off}));
  EXPECT_EQ(v.s.text(17, 37, 40), word_cols({off, off, on, off}));
  EXPECT_EQ(v.s.text(18, 37, 40), word_cols({normal, normal, normal, error}));
  EXPECT_EQ(v.s.text(19, 37, 40), word_cols({normal, normal, normal, error}));
  EXPECT_EQ(v.s.text(21, 37, 40), word_cols({error, normal, normal, normal}));
  // The cold junction follows the module's fourth channel alone.
  EXPECT_EQ(v.s.text(22, 55, 8), "normal  ");
  v.par()(4, kColE3) = 1;
  v.par()(1, kColE3) = 0;
  v.s.run(8.6);  // the 8-second refresh draws the page again
  EXPECT_EQ(v.s.text(22, 55, 8), "ERROR   ");
  EXPECT_EQ(v.s.text(21, 37, 10), "  normal  ");
}

TEST(ParamViewPage, PageTwoInGerman) {
  ParamView v('d');
  v.open();
  v.s.fkey(5);
  v.s.run(0.5);
  EXPECT_EQ(v.s.text(6, 2, 26), "Optimierung             K0");
  EXPECT_EQ(v.s.text(7, 2, 27), "Protokollzeile          K0 ");
  EXPECT_EQ(v.s.text(10, 2, 11), "Regelgrösse");
  EXPECT_EQ(v.s.text(16, 2, 25), "Ausgang" + blanks(17) + "I");
  EXPECT_EQ(v.s.text(18, 2, 25), "Alarm" + blanks(17) + "min");
  EXPECT_EQ(v.s.text(19, 23, 4), " max");
  EXPECT_EQ(v.s.text(21, 2, 6), "Fühler");
  EXPECT_EQ(v.s.text(22, 2, 16), "Vergleichsstelle");
  EXPECT_EQ(v.s.text(6, 39, 9), " frei    ");
  EXPECT_EQ(v.s.text(22, 55, 8), "normal  ");
}

// Left alone, the page is drawn again every 8 seconds; the refresh shows the
// time of day and the banner for channels without a parameter set.
TEST(ParamViewPage, EightSecondRefreshTimeAndBanner) {
  ParamView v('e');
  v.set(1, kColG4, {5, 5, 0, 5});
  v.open();
  EXPECT_EQ(v.s.text(1, 1, 80), std::string(80, ' '));
  EXPECT_EQ(v.s.text(2, 72, 5), "     ");
  v.par()(2, kColW) = 777;  // a change behind the view
  v.s.run(7.0);
  EXPECT_EQ(v.s.text(6, 47, 10), "         0");
  v.s.run(1.5);
  EXPECT_EQ(v.s.text(2, 72, 5), "10:00");
  EXPECT_EQ(v.s.text(1, 2, 72), " **********  data transmission incomplete or incorrect  ****************");
  EXPECT_EQ(v.s.cell(1, 5).fg, colour(Colour::White));
  EXPECT_EQ(v.s.text(6, 47, 10), "       777");
  // The cursor field is highlighted again after the redraw.
  EXPECT_EQ(v.s.cell(6, 40).bg, colour(Colour::LightGrey));

  // Once every channel of the window has its set, the next refresh blanks it
  // (while the link is heard from: this fixture's bus is silent, and after
  // 10 s of silence the banner stays up).
  v.par()(3, kColG4) = 5;
  ASSERT_EQ(v.s.program().core.link.status, LinkStatus::ok);
  v.s.program().core.link.heard = v.s.platform().monotonic();
  v.s.run(8.5);
  EXPECT_EQ(v.s.text(1, 2, 78), std::string(78, ' '));
}

TEST(ParamViewPage, PageSwitchClearsAndF9EndsOnTheMenu) {
  ParamView v('e');
  v.open();
  v.s.fkey(5);
  v.s.run(0.5);
  EXPECT_EQ(v.s.text(21, 2, 6), "sensor");
  v.s.fkey(5);
  v.s.run(0.5);
  EXPECT_EQ(param_view(v.s.program()).page, PvPage::one);
  // Nothing of page 2 survives on page 1 (row 21 holds no line there).
  EXPECT_EQ(v.s.text(21, 1, 80), std::string(80, ' '));
  EXPECT_EQ(v.s.text(6, 2, 8), "setpoint");

  v.s.fkey(9);
  v.s.run(0.5);
  EXPECT_EQ(view_mode(v.s.program()), ViewMode::menu);
  EXPECT_EQ(param_view(v.s.program()).page, PvPage::configuration);
  EXPECT_EQ(param_view(v.s.program()).running, false);
  EXPECT_EQ(v.s.text(9, 25, 24), "S E L E C T  J O B ! ! !");
  EXPECT_EQ(v.s.text(6, 1, 80), std::string(80, ' '));
  EXPECT_EQ(v.s.text(25, 1, 8), "1 line  ");
  // The view opens again on page 1 at W of the module's first channel.
  v.s.fkey(3);
  v.s.run(0.5);
  EXPECT_EQ(param_view(v.s.program()).page, PvPage::one);
  EXPECT_EQ(param_view(v.s.program()).row, 6);
  EXPECT_EQ(param_view(v.s.program()).col, 39);
}

TEST(ParamViewPage, PagingKeepsThePageAndOverwritesInPlace) {
  ParamView v('e');
  v.set(5, kColX, {11, 22, 33, 44});
  v.open();
  v.s.fkey(5);
  v.s.run(0.5);
  v.s.fkey(6);
  v.s.run(0.5);
  EXPECT_EQ(param_view(v.s.program()).page, PvPage::two);
  EXPECT_EQ(views(v.s.program()).first, 5);
  EXPECT_EQ(v.s.text(2, 1, 23), " controller modul #  2 ");
  EXPECT_EQ(v.s.text(13, 34, 43), "        11        22        33        44 %.");
  EXPECT_EQ(param_view(v.s.program()).chan, 5);
  v.s.fkey(7);
  v.s.run(0.5);
  EXPECT_EQ(v.s.text(2, 1, 23), " controller modul #  1 ");
}

}  // namespace
}  // namespace tempbus
