// The parameter view's cursor and value entry on the whole program: typed
// numbers and their limits, stepped words, bit fields, the G4 guard, the moves
// and the entry dropped by a full drawing.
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

// Module 1 read ("D", G4 5). Channel 1 has no bus address, so the poll cycle
// cannot write it and its "A" stays for the test to see.
struct Entry {
  Scenario s;
  explicit Entry(char language = 'e') {
    s.start_up(language, '1', "8");
    for (int ch = 1; ch <= 4; ++ch) {
      par()(ch, kColG4) = 5;
      par()(ch, kColMark) = kMarkRead;
    }
    par()(1, kColAddress) = 0;
    s.fkey(3);
    s.run(0.5);
  }
  ParTable& par() { return s.st().par; }
  void keys(SpecialKey k, int times) {
    for (int i = 0; i < times; ++i) {
      s.key(k);
      s.run(0.35);
    }
  }
  // Cursor down from W to screen row `row` of page 1 or 2.
  void go_to(int page, int row) {
    if (page == 2) {
      s.fkey(5);
      s.run(0.3);
    }
    keys(SpecialKey::Down, page == 1 && row >= 17 ? row - 7 : row - 6);
    ASSERT_EQ(param_view(s.program()).row, row);
  }
  void type(std::string_view text) {
    s.type(text);
    s.run(0.2);
  }
  void enter() {
    s.enter();
    s.run(0.4);
  }
  bool highlighted(int row, int col) {
    return s.cell(row, col).fg == colour(Colour::DarkGrey) && s.cell(row, col).bg == colour(Colour::LightGrey);
  }
};

TEST(ParamEntry, StoresTypedAndChosenValues) {
  struct Case {
    int page, row, column;
    int16_t before;
    std::string typed;   // characters; on word lines each one steps the word
    std::string shown;   // the entry as the field shows it before Enter
    int16_t stored;
  };
  const Case cases[] = {
      {1, 6, kColW, 7, "123", "     123", 123},
      {1, 6, kColW, 7, "5000", "    5000", 4095},
      {1, 6, kColW, 7, "-5", "      -5", 0},
      {1, 6, kColW, 7, "abc", "     abc", 0},
      {1, 6, kColW, 7, "12.5", "    12.5", 12},
      {1, 6, kColW, 7, "13.5", "    13.5", 14},
      // Beyond 16 bits: the nearer limit, and the view keeps running.
      {1, 6, kColW, 7, "99999999", "99999999", 4095},
      {1, 6, kColW, 7, "-99999999", "99999999", 0},
      {1, 15, kColG4, 5, "0", "       0", 1},
      {1, 15, kColG4, 5, "250", "     250", 100},
      {1, 7, 18, 0, "1 2", "     1 2", 12},  // H5; blanks inside a number are skipped
      // K2 is replaced whole: off (61) steps to measure, stored as 2.
      {1, 17, kColK2, 61, "x", "measure ", 2},
      // K6 and K5 keep every bit but bit 3.
      {1, 18, kColK6, 24, "x", "heat    ", 16},
      {1, 19, kColK5, 3, "x", "  on    ", 11},
      // K3: special steps round to type L (0); RTD 2wr steps to linear (10).
      {1, 20, kColK3, 15, "x", "type L  ", 0},
      {1, 20, kColK3, 5, "x", "linear  ", 10},
      {1, 20, kColK3, 5, "xx", "lin4-20 ", 11},
      {1, 20, kColK3, 0, "xxxxxxxx", "special ", 15},
      // A negative code stands for no word: the first press gives type L.
      {1, 20, kColK3, -3, "x", "type L  ", 0},
      // Page 2 switches: K5 bit 1 (setpoint exchange), K7 bit 3 (unit), K0 bit 0.
      {2, 8, kColK5, 9, "x", "  on    ", 11},
      {2, 8, kColK5, 9, "xx", " off    ", 9},
      {2, 10, kColK7, 1, "x", " °F     ", 9},
      {2, 6, kColK0, 2, "x", "disable ", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " typed " << c.typed);
    Entry e;
    e.par()(1, kColW) = c.page == 1 && c.column == kColW ? c.before : 0;  // W 0 leaves the switch count at 0
    e.par()(1, c.column) = c.before;
    e.s.run(8.5);  // a full drawing shows the values set
    e.go_to(c.page, c.row);
    e.type(c.typed);
    EXPECT_EQ(e.s.text(c.row, 39, 8), c.shown);
    EXPECT_TRUE(e.highlighted(c.row, 39));
    EXPECT_EQ(e.par()(1, c.column), c.before) << "typing stores nothing";
    e.enter();
    EXPECT_EQ(e.par()(1, c.column), c.stored);
    EXPECT_EQ(e.par()(1, kColMark), kMarkWrite);
    EXPECT_EQ(e.s.program().core.sets.in_flight(1), SetOrigin::console);
    EXPECT_EQ(view_mode(e.s.program()), ViewMode::param);
    EXPECT_TRUE(param_view(e.s.program()).entry_text.empty());
    // The cursor went down one line; the stored field is drawn normal.
    EXPECT_NE(param_view(e.s.program()).row, c.row);
    EXPECT_EQ(e.s.cell(c.row, 40).bg, colour(Colour::Blue));
  }
}

// Editing a typed number: Backspace takes back the last character, Esc on its
// own abandons the entry, other control characters are not entered.
TEST(ParamEntry, EditingATypedNumber) {
  struct Case {
    std::string typed;
    std::string shown;  // the field before Enter
    int16_t stored;     // W after Enter; 7 is the value before
  };
  const Case cases[] = {
      {"29\b80", "     280", 280},
      {"29\b\b\b5", "       5", 5},
      {"\b", "        ", 7},
      {"12\x1b", "       7", 7},
      {"12\x1b" "3", "       3", 3},
      {"4\t5\x01\x7f", "      45", 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.typed));
    Entry e;
    e.par()(1, kColW) = 7;
    e.s.run(8.5);
    ASSERT_EQ(param_view(e.s.program()).row, 6);
    for (char ch : c.typed) e.type(std::string(1, ch));
    EXPECT_EQ(e.s.text(6, 39, 8), c.shown);
    EXPECT_TRUE(e.highlighted(6, 39));
    e.enter();
    EXPECT_EQ(e.par()(1, kColW), c.stored);
    EXPECT_EQ(e.par()(1, kColMark), c.stored == 7 ? kMarkRead : kMarkWrite);
    EXPECT_EQ(param_view(e.s.program()).row, 7);
  }
}

TEST(ParamEntry, ChannelWithoutParameterSetTakesTypingButStoresNothing) {
  Entry e;
  e.par()(2, kColG4) = 0;
  e.par()(2, kColMark) = 0;
  e.keys(SpecialKey::Right, 1);
  e.type("350");
  EXPECT_EQ(e.s.text(6, 49, 8), "     350");
  e.enter();
  EXPECT_EQ(e.par()(2, kColW), 0);
  EXPECT_EQ(e.par()(2, kColMark), 0);
  EXPECT_EQ(e.s.program().core.sets.in_flight(2), std::nullopt);
  EXPECT_EQ(param_view(e.s.program()).row, 7);
  EXPECT_TRUE(param_view(e.s.program()).entry_text.empty());
}

TEST(ParamEntry, EnterWithoutTypingOnlyMovesDown) {
  struct Case {
    int page, row, next;
  };
  for (const Case& c : {Case{1, 6, 7}, Case{1, 17, 18}, Case{1, 20, 6}, Case{2, 9, 10}}) {
    Entry e;
    e.go_to(c.page, c.row);
    const auto before = e.par();
    e.enter();
    EXPECT_EQ(param_view(e.s.program()).row, c.next) << c.row;
    EXPECT_EQ(e.par().cells, before.cells) << c.row;
  }
}

TEST(ParamEntry, CursorMoves) {
  struct Case {
    int page, row, col;
    SpecialKey key;
    int row_after, col_after, chan_after;
  };
  const Case cases[] = {
      {1, 6, 39, SpecialKey::Up, 6, 39, 1},      {1, 7, 39, SpecialKey::Up, 6, 39, 1},
      {1, 20, 39, SpecialKey::Down, 6, 39, 1},   {1, 15, 39, SpecialKey::Down, 17, 39, 1},
      {1, 17, 39, SpecialKey::Up, 15, 39, 1},    {1, 9, 49, SpecialKey::Down, 10, 49, 2},
      {2, 10, 39, SpecialKey::Down, 6, 39, 1},   {2, 7, 39, SpecialKey::Up, 6, 39, 1},
      {2, 8, 39, SpecialKey::Up, 7, 39, 1},      {1, 6, 39, SpecialKey::Left, 6, 69, 4},
      {1, 6, 69, SpecialKey::Right, 6, 39, 1},   {1, 6, 49, SpecialKey::Left, 6, 39, 1},
      {2, 6, 59, SpecialKey::Right, 6, 69, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "page " << c.page << " row " << c.row << " col " << c.col);
    Entry e;
    e.go_to(c.page, c.row);
    e.keys(SpecialKey::Right, (c.col - 39) / 10);
    e.keys(c.key, 1);
    EXPECT_EQ(param_view(e.s.program()).row, c.row_after);
    EXPECT_EQ(param_view(e.s.program()).col, c.col_after);
    EXPECT_EQ(param_view(e.s.program()).chan, c.chan_after);
    EXPECT_TRUE(e.highlighted(c.row_after, c.col_after));
    if (c.row != c.row_after || c.col != c.col_after) {
      EXPECT_EQ(e.s.cell(c.row, c.col).bg, colour(Colour::Blue));
    }
  }
}

TEST(ParamEntry, LeftAndRightWrapInsideTheShownModule) {
  Entry e;
  e.s.fkey(6);  // module 2
  e.s.run(0.5);
  ASSERT_EQ(param_view(e.s.program()).chan, 5);
  e.keys(SpecialKey::Left, 1);
  EXPECT_EQ(param_view(e.s.program()).chan, 8);
  EXPECT_EQ(param_view(e.s.program()).col, 69);
  e.keys(SpecialKey::Right, 1);
  EXPECT_EQ(param_view(e.s.program()).chan, 5);
  EXPECT_EQ(param_view(e.s.program()).col, 39);
}

// A full drawing drops a pending entry: F5, F6, F7 and the 8-second refresh.
TEST(ParamEntry, FullDrawingDropsThePendingEntry) {
  struct Case {
    const char* name;
    std::vector<SpecialKey> keys;
    double wait;
  };
  const Case cases[] = {
      {"F5 twice", {SpecialKey::F5, SpecialKey::F5}, 0.3},
      {"F6", {SpecialKey::F6}, 0.3},
      {"F7", {SpecialKey::F7}, 0.3},
      {"refresh", {}, 8.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entry e;
    e.type("77");
    ASSERT_EQ(param_view(e.s.program()).entry_text, "77");
    for (SpecialKey k : c.keys) {
      e.s.key(k);
      e.s.run(0.3);
    }
    e.s.run(c.wait);
    EXPECT_TRUE(param_view(e.s.program()).entry_text.empty());
    const int16_t chan = param_view(e.s.program()).chan;
    const int16_t w = e.par()(chan, kColW);
    e.enter();
    EXPECT_EQ(param_view(e.s.program()).row, 7);
    EXPECT_EQ(e.par()(chan, kColW), w);
  }
}

// A two-byte code that selects nothing here (a function key disabled in the
// view) highlights the field again and restarts the 8-second rule.
TEST(ParamEntry, DisabledFunctionKeyRestartsTheRefreshRule) {
  Entry e;
  e.s.run(5.0);
  e.s.fkey(1);
  e.s.run(0.2);
  EXPECT_EQ(view_mode(e.s.program()), ViewMode::param);
  EXPECT_TRUE(e.highlighted(6, 39));
  const double pressed = e.s.platform().now();
  EXPECT_NEAR(views(e.s.program()).key_time, pressed, 0.25);
  e.type("4");
  e.s.run(4.0);  // 9 s after the last full drawing, 4 s after the key
  EXPECT_EQ(param_view(e.s.program()).entry_text, "4");
}

// Cursor keys pressed together each finish their move before the next one
// starts: one field stays highlighted and every other shows its own value.
TEST(ParamEntry, CursorKeysPressedTogetherEachCompleteTheirMove) {
  Entry e;
  for (int ch = 1; ch <= 4; ++ch) {
    e.par()(ch, kColW) = static_cast<int16_t>(100 * ch);
    e.par()(ch, 18) = static_cast<int16_t>(10 * ch);  // H5
  }
  e.s.run(8.5);  // drawn again with these values
  e.s.key(SpecialKey::Down);
  e.s.key(SpecialKey::Right);
  e.s.key(SpecialKey::Right);
  e.s.run(0.5);
  EXPECT_EQ(param_view(e.s.program()).row, 7);
  EXPECT_EQ(param_view(e.s.program()).chan, 3);
  EXPECT_EQ(e.s.text(6, 37, 40), "       100       200       300       400");
  EXPECT_EQ(e.s.text(7, 37, 40), "        10        20        30        40");
  for (int row : {6, 7})
    for (int col = 39; col <= 76; ++col)
      EXPECT_EQ(e.highlighted(row, col), row == 7 && col >= 59 && col <= 66) << row << "," << col;
}

TEST(ParamEntry, GermanWordsOnTheStateLines) {
  Entry e('d');
  e.par()(1, kColK3) = 4;
  e.s.run(8.5);
  e.go_to(1, 20);
  EXPECT_EQ(e.s.text(20, 39, 9), " Pt100 4d");
  e.type("x");
  EXPECT_EQ(e.s.text(20, 39, 8), "Pt100 2d");  // the last 8 of " Pt100 2d"
  e.enter();
  EXPECT_EQ(e.par()(1, kColK3), 5);
}

// A code no word stands for shows blank, and the cursor on it still shows.
TEST(ParamEntry, CursorOnABlankWord) {
  Entry e;
  e.par()(1, kColK3) = -3;
  e.s.run(8.5);
  e.go_to(1, 20);
  EXPECT_EQ(e.s.text(20, 39, 9), blanks(9));
  for (int col = 39; col <= 47; ++col) EXPECT_TRUE(e.highlighted(20, col)) << col;
}


// Keys typed in one burst keep their order: the value goes into the field it
// was typed in, and only then does the cursor move.
TEST(ParamEntry, ABurstOfDigitsEnterAndCursorKeysKeepsItsOrder) {
  Entry e;
  e.s.type("350");
  e.s.enter();
  e.s.key(SpecialKey::Down);
  e.s.key(SpecialKey::Down);
  e.s.type("7");
  e.s.enter();
  e.s.run(2);
  EXPECT_EQ(e.par()(1, kColW), 350);
  EXPECT_EQ(e.par()(1, kColLPlus), 7);  // Enter moved to H5, two downs to L+
  EXPECT_EQ(e.par()(1, 18), 0);         // H5 untouched
  EXPECT_EQ(param_view(e.s.program()).row, 10);
}

}  // namespace
}  // namespace tempbus
