#include <gtest/gtest.h>

#include <vector>

#include "paramview/paramview.h"
#include "tests/support/scenario.h"
#include "views/views.h"

namespace tempbus {
namespace {

constexpr uint8_t colour(Colour c) { return static_cast<uint8_t>(c); }

// A program that is never launched: its screens are installed (so that the
// parameter view hears the window move), its state and console are called
// directly.
struct Window {
  Scenario s;
  State& st = s.st();
  Program& p = s.program();
  Window(int bus_last, int step, int first = 1) {
    install_screens(p);
    st.bus_first = 1;
    st.bus_last = static_cast<int16_t>(bus_last);
    views(p).step = static_cast<int16_t>(step);
    views(p).first = static_cast<int16_t>(first);
  }
  std::vector<int> press(void (*key)(Program&), int times) {
    std::vector<int> seen;
    for (int i = 0; i < times; ++i) {
      key(s.program());
      seen.push_back(views(p).first);
    }
    return seen;
  }
};

TEST(Paging, ForwardAndBackSequences) {
  struct Case {
    int bus_last, step, first;
    bool forward;
    int presses;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {8, 2, 1, true, 4, {3, 5, 7, 1}},
      {8, 2, 1, false, 2, {7, 5}},
      {32, 2, 29, true, 2, {31, 1}},
      {32, 2, 1, false, 1, {31}},
      {8, 4, 1, true, 2, {5, 1}},
      {8, 4, 1, false, 2, {5, 1}},
      {32, 4, 25, true, 2, {29, 1}},
      {32, 4, 1, false, 2, {29, 25}},
      // The last channel 4: step 4 stays at 1, step 2 alternates 1 and 3.
      {4, 4, 1, true, 2, {1, 1}},
      {4, 4, 1, false, 2, {1, 1}},
      {4, 2, 1, true, 3, {3, 1, 3}},
      {4, 2, 1, false, 2, {3, 1}},
      // A window start left at 3 by the line view, in a view with step 4.
      {8, 4, 3, true, 2, {7, 1}},
      {32, 4, 3, false, 1, {29}},
  };
  for (const Case& c : cases) {
    Window w(c.bus_last, c.step, c.first);
    EXPECT_EQ(w.press(c.forward ? page_forward : page_back, c.presses), c.expected)
        << "last " << c.bus_last << " step " << c.step << " from " << c.first
        << (c.forward ? " F6" : " F7");
  }
}

TEST(Paging, ClearsTheRedrawFlagsAndSyncsTheParameterViewCursor) {
  Window w(32, 4, 1);
  views(w.p).drawn = views(w.p).bar_drawn = param_view(w.p).drawn = true;
  param_view(w.p).page = PvPage::two;
  param_view(w.p).row = 12;
  param_view(w.p).col = 51;
  page_forward(w.s.program());
  EXPECT_EQ(views(w.p).drawn, false);
  EXPECT_EQ(views(w.p).bar_drawn, false);
  EXPECT_EQ(param_view(w.p).drawn, false);
  EXPECT_EQ(param_view(w.p).row, 6);
  EXPECT_EQ(param_view(w.p).col, 39);
  EXPECT_EQ(param_view(w.p).chan, 5);

  // Outside the parameter view only the cursor channel follows the window.
  Window line(32, 2, 1);
  param_view(line.p).page = PvPage::configuration;
  param_view(line.p).row = 12;
  param_view(line.p).col = 51;
  page_back(line.s.program());  // to 31
  EXPECT_EQ(param_view(line.p).chan, 29);
  EXPECT_EQ(param_view(line.p).row, 12);
  EXPECT_EQ(param_view(line.p).col, 51);
}

// F6 or F7 pressed together with the key that opens a view pages in that
// view, by its own step; it never starts the file load or save of the menu.
TEST(Paging, KeysPressedRightAfterEnteringAViewPage) {
  struct Case {
    int view_key, paging_key;
    int16_t mode, step, first;
  };
  const Case cases[] = {
      {1, 6, 1, 2, 3}, {1, 7, 1, 2, 7}, {2, 6, 2, 4, 5},
      {2, 7, 2, 4, 5}, {4, 6, 4, 4, 5}, {3, 7, 3, 4, 5},
  };
  for (const Case& c : cases) {
    Scenario s;
    s.start_up('e', '1', "8");
    s.fkey(c.view_key);
    s.fkey(c.paging_key);
    s.run(0.5);
    EXPECT_EQ(view_mode(s.program()), static_cast<ViewMode>(c.mode)) << "F" << c.view_key << " F" << c.paging_key;
    EXPECT_EQ(views(s.program()).step, c.step) << "F" << c.view_key << " F" << c.paging_key;
    EXPECT_EQ(views(s.program()).first, c.first) << "F" << c.view_key << " F" << c.paging_key;
    EXPECT_EQ(s.text(25, 41, 7), "6chan +") << "F" << c.view_key << " F" << c.paging_key;
  }
}

// Menu keys pressed together with a view key do not run inside its entry:
// the view comes up whole, with its own soft keys, and the keys it disables
// start nothing.
TEST(Paging, MenuKeysPressedWithAViewKeyStartNothing) {
  for (int menu_key : {8, 10}) {
    Scenario s;
    s.start_up('e', '1', "8");
    s.fkey(1);
    s.fkey(menu_key);
    s.fkey(6);
    s.run(0.5);
    EXPECT_FALSE(s.finished()) << "F" << menu_key;
    EXPECT_EQ(view_mode(s.program()), ViewMode::line) << "F" << menu_key;
    EXPECT_EQ(views(s.program()).first, 3) << "F" << menu_key;
    EXPECT_EQ(s.text(25, 1, 16), "1       2       ") << "F" << menu_key;
    EXPECT_EQ(s.text(6, 5, 16), "process variable") << "F" << menu_key;
  }
}

TEST(LinkErrorBanner, ShownWhileOneOfFourChannelsLacksItsParameterSet) {
  struct Case {
    int english;
    int missing;  // channel with G4 = 0, or 0 for none
    std::string expected;
  };
  const std::string german =
      " **********  Datenuebertragung nicht abgeschlossen oder gestoert  ***********";
  const std::string english = " **********  data transmission incomplete or incorrect  ****************";
  const Case cases[] = {
      {0, 5, german},  {1, 8, english}, {1, 0, std::string(78, ' ')},
      // The fifth channel of the window is not looked at.
      {0, 9, std::string(78, ' ')},
  };
  for (const Case& c : cases) {
    Window w(32, 2, 5);
    for (int ch = 1; ch <= 32; ++ch) w.st.par(ch, kColG4) = ch == c.missing ? 0 : 10;
    w.st.language = c.english ? Language::en : Language::de;
    Console& con = w.s.program().con;
    con.color(Colour::LightGrey, Colour::Blue);
    con.cls();
    con.locate(1, 2);
    con.print(std::string(79, 'x'));  // an earlier text the banner must cover
    con.locate(1, 2);
    link_error_banner(w.s.program());
    EXPECT_EQ(w.s.text(1, 2, static_cast<int>(c.expected.size())), c.expected) << c.missing;
    for (int col = 2; col < 2 + static_cast<int>(c.expected.size()); ++col) {
      ASSERT_EQ(w.s.cell(1, col).fg, colour(Colour::White)) << col;
      ASSERT_EQ(w.s.cell(1, col).bg, colour(Colour::Blue)) << col;
    }
    EXPECT_EQ(con.foreground(), Colour::LightGrey);
    EXPECT_EQ(con.background(), Colour::Blue);
    if (c.missing == 0 || c.missing == 9) {
      EXPECT_EQ(w.s.text(1, 80, 1), "x");
    }
  }
}

}  // namespace
}  // namespace tempbus
