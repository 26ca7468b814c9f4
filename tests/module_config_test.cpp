// The module configuration on the whole program: the screen, naming a channel
// (right-aligned, last 8 characters, control characters left out), the moves,
// the groups of four modules, and the way back to the menu.
#include <gtest/gtest.h>

#include <string>

#include "paramview/paramview.h"
#include "platform/cp437.h"
#include "platform/numbers.h"
#include "tests/support/scenario.h"

namespace tempbus {
namespace {

constexpr uint8_t colour(Colour c) { return static_cast<uint8_t>(c); }

struct Config {
  Scenario s;
  explicit Config(std::string_view channels = "8", char language = 'e') {
    s.start_up(language, '1', channels);
    for (int ch = 1; ch <= s.st().last_chan; ++ch) {
      par()(ch, kColG4) = 5;
      par()(ch, kColMark) = kMarkRead;
    }
  }
  ParTable& par() { return s.st().par; }
  void open() {
    s.fkey(8);
    s.run(0.3);
  }
  // Each typed character is followed by a half-second wait.
  void type(std::string_view text) {
    s.type(text);
    s.run(0.5 * static_cast<double>(utf8_chars(text)) + 0.2);
  }
  void enter() {
    s.enter();
    s.run(0.3);
  }
  void key(SpecialKey k) {
    s.key(k);
    s.run(0.1);
  }
  static std::size_t utf8_chars(std::string_view t) {
    std::size_t n = 0;
    for (char c : t) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    return n;
  }
  bool highlighted(int row) { return s.cell(row, 45).bg == colour(Colour::LightGrey); }
};

TEST(ModuleConfig, ScreenInBothLanguages) {
  Config e("8", 'e');
  e.par()(6, kColAddress) = 21;
  e.open();
  EXPECT_EQ(module_config(e.s.program()).active, true);
  EXPECT_EQ(param_view(e.s.program()).page, PvPage::configuration);
  EXPECT_EQ(e.s.text(1, 1, 26), "     controller modul : 1 ");
  EXPECT_EQ(e.s.text(2, 1, 30), "               channel:      1");
  EXPECT_EQ(e.s.text(2, 39, 14), "name:  zone  1");
  EXPECT_EQ(e.s.text(9, 1, 52), "               channel:     21" + blanks(8) + "name:  zone  6");
  EXPECT_EQ(e.s.text(7, 1, 26), "     controller modul : 2 ");
  EXPECT_EQ(e.s.text(6, 1, 80), blanks(80));
  EXPECT_EQ(e.s.text(13, 1, 80), blanks(80));  // no third module with 8 channels
  EXPECT_TRUE(e.highlighted(2));
  EXPECT_EQ(e.s.cell(2, 45).fg, colour(Colour::DarkGrey));
  EXPECT_FALSE(e.highlighted(3));
  EXPECT_EQ(e.s.text(25, 41, 8), "6chan + ");
  EXPECT_EQ(e.s.text(25, 65, 8), "9break  ");
  EXPECT_EQ(e.s.text(25, 1, 8), "1       ");
  EXPECT_EQ(e.s.text(25, 57, 8), "8       ");

  Config d("8", 'd');
  d.open();
  EXPECT_EQ(d.s.text(1, 1, 26), "     Regelmodul       : 1 ");
  EXPECT_EQ(d.s.text(3, 1, 30), "            Regelkreis:      2");
  EXPECT_EQ(d.s.text(25, 41, 8), "6 nr +  ");
  EXPECT_EQ(d.s.text(25, 65, 8), "9zurück ");
}

TEST(ModuleConfig, NamingAChannel) {
  struct Case {
    std::string typed;
    std::string stored;
  };
  const Case cases[] = {
      {"Oven", "    Oven"},
      {"abcdefghij", "cdefghij"},  // the last eight of ten
      {"Öfen süd", "Öfen süd"},     // code page 437 letters
      {"Größe", "   Größe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Config e;
    e.open();
    e.type(c.typed);
    EXPECT_EQ(e.s.text(2, 45, 8), c.stored) << "shown as typed";
    EXPECT_EQ(e.s.cell(2, 52).bg, colour(Colour::LightGrey));
    EXPECT_EQ(e.par()(1, kColG4), 5) << "typing alone changes nothing";
    e.enter();
    EXPECT_EQ(e.s.text(2, 45, 8), c.stored);
    EXPECT_EQ(e.s.cell(2, 45).bg, colour(Colour::Blue));
    EXPECT_EQ(cp437_to_utf8(e.s.st().chan_name[1]), c.stored);
    // A renamed channel counts as not read: the poll cycle fetches it again.
    EXPECT_EQ(e.par()(1, kColG4), 0);
    EXPECT_EQ(e.par()(1, kColMark), 0);
    EXPECT_EQ(param_view(e.s.program()).chan, 2);
    EXPECT_TRUE(e.highlighted(3));
    EXPECT_TRUE(param_view(e.s.program()).entry_text.empty());
  }
}

// Control characters would split the name's record in the parameter file.
TEST(ModuleConfig, ControlCharactersAreNotPartOfAName) {
  Config e;
  e.open();
  for (uint8_t c : {uint8_t{'A'}, uint8_t{10}, uint8_t{'b'}, uint8_t{9}, uint8_t{8}, uint8_t{27}, uint8_t{127},
                    uint8_t{'c'}}) {
    e.s.platform().press(KeyPress::character(c));
  }
  e.s.run(2.0);
  e.enter();
  EXPECT_EQ(e.s.st().chan_name[1], "     Abc");
}

TEST(ModuleConfig, CursorKeyDuringTheStoreLeavesTheRenamedChannelToBeRead) {
  Config e;
  e.open();
  e.type("Oven");
  e.s.enter();
  e.s.run(0.05);  // inside the wait after the name is stored
  e.key(SpecialKey::Down);
  e.s.run(0.3);
  EXPECT_EQ(e.s.st().chan_name[1], "    Oven");
  EXPECT_EQ(e.par()(1, kColG4), 0);
  EXPECT_EQ(e.par()(1, kColMark), 0);
  EXPECT_EQ(e.par()(2, kColG4), 5);
  EXPECT_EQ(e.par()(2, kColMark), kMarkRead);
}

TEST(ModuleConfig, EnterAloneOnlyMoves) {
  Config e;
  e.open();
  e.enter();
  EXPECT_EQ(e.s.st().chan_name[1], " zone  1");
  EXPECT_EQ(e.par()(1, kColG4), 5);
  EXPECT_EQ(e.par()(1, kColMark), kMarkRead);
  EXPECT_EQ(param_view(e.s.program()).chan, 2);
  EXPECT_EQ(param_view(e.s.program()).row, 3);
}

TEST(ModuleConfig, Moves) {
  struct Case {
    const char* channels;
    int presses;  // downs from channel 1, then one more key
    SpecialKey key;
    int row, chan;
  };
  const Case cases[] = {
      {"8", 3, SpecialKey::Down, 8, 5},   // from a module's fourth channel over the module line
      {"8", 7, SpecialKey::Down, 2, 1},   // the last channel wraps to channel 1
      {"8", 0, SpecialKey::Up, 2, 1},     // up on the group's first channel stays
      {"8", 4, SpecialKey::Up, 5, 4},     // up from a module's first channel
      {"8", 5, SpecialKey::Up, 8, 5},
      {"32", 15, SpecialKey::Down, 2, 1}, // the group's last channel wraps too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.presses << " downs");
    Config e(c.channels);
    e.open();
    for (int i = 0; i < c.presses; ++i) e.key(SpecialKey::Down);
    e.key(c.key);
    EXPECT_EQ(param_view(e.s.program()).row, c.row);
    EXPECT_EQ(param_view(e.s.program()).chan, c.chan);
    EXPECT_TRUE(e.highlighted(c.row));
    EXPECT_EQ(param_view(e.s.program()).col, 45);
  }
}

TEST(ModuleConfig, NextGroup) {
  struct Case {
    const char* channels;
    int groups[3];          // module_config(p).group after each F6
    const char* row1[3];    // the module line then
  };
  const Case cases[] = {
      {"32", {1, 0, 1}, {"     controller modul : 5 ", "     controller modul : 1 ", "     controller modul : 5 "}},
      {"16", {0, 0, 0}, {"     controller modul : 1 ", "     controller modul : 1 ", "     controller modul : 1 "}},
      {"20", {1, 0, 1}, {"     controller modul : 5 ", "     controller modul : 1 ", "     controller modul : 5 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    Config e(c.channels);
    e.open();
    e.key(SpecialKey::Down);
    for (int i = 0; i < 3; ++i) {
      e.s.fkey(6);
      e.s.run(0.3);
      EXPECT_EQ(module_config(e.s.program()).group, c.groups[i]);
      EXPECT_EQ(e.s.text(1, 1, 26), c.row1[i]);
      EXPECT_EQ(param_view(e.s.program()).chan, 16 * c.groups[i] + 1);
      EXPECT_EQ(param_view(e.s.program()).row, 2);
      EXPECT_TRUE(e.highlighted(2));
    }
  }
  // With 20 channels group 1 holds module 5 alone.
  Config e("20");
  e.open();
  e.s.fkey(6);
  e.s.run(0.3);
  EXPECT_EQ(e.s.text(5, 39, 14), "name: zone  14");
  EXPECT_EQ(e.s.text(7, 1, 80), blanks(80));
  e.key(SpecialKey::Down);
  e.key(SpecialKey::Down);
  e.key(SpecialKey::Down);
  e.key(SpecialKey::Down);
  EXPECT_EQ(param_view(e.s.program()).chan, 17);
}

TEST(ModuleConfig, F9EndsOnTheMenuAlsoFromTheArrayView) {
  for (int from : {0, 2}) {
    SCOPED_TRACE(from);
    Config e;
    if (from == 2) {
      e.s.fkey(2);
      e.s.run(0.5);
      ASSERT_EQ(view_mode(e.s.program()), ViewMode::array);
    }
    e.open();
    EXPECT_EQ(view_mode(e.s.program()), ViewMode::menu);
    EXPECT_EQ(module_config(e.s.program()).active, true);
    // The bus is not polled while the screen runs.
    const std::size_t sent = e.s.port().sent.size();
    e.s.run(3.0);
    EXPECT_EQ(e.s.port().sent.size(), sent);
    e.s.fkey(9);
    e.s.run(0.5);
    EXPECT_EQ(module_config(e.s.program()).active, false);
    EXPECT_EQ(view_mode(e.s.program()), ViewMode::menu);
    EXPECT_EQ(e.s.text(9, 25, 24), "S E L E C T  J O B ! ! !");
    EXPECT_EQ(e.s.text(25, 1, 8), "1 line  ");
    EXPECT_EQ(e.s.text(2, 1, 80), blanks(80));
    e.s.run(1.0);
    EXPECT_GT(e.s.port().sent.size(), sent) << "polling again";
    // The next F8 starts again at group 0, channel 1.
    e.open();
    EXPECT_EQ(param_view(e.s.program()).chan, 1);
    EXPECT_EQ(module_config(e.s.program()).group, 0);
  }
}

}  // namespace
}  // namespace tempbus
