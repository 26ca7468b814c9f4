/*
 * Checks what an operator sees and can do at the keyboard: the menu and its soft-key line,
 * function keys as events, waits, printing, label tables and line input. The menu tests run the
 * whole program in a Scenario: start_up() answers the opening questions, fkey(), key() and type()
 * press keys, and run() lets time pass so that the program takes them before the screen and state
 * are checked. The later console tests put a bare Console on a FakePlatform, which serves as both
 * of its constructor arguments, and call it directly.
 */
#include <gtest/gtest.h>

#include "shell/menu.h"
#include "tests/support/scenario.h"
#include "views/views.h"

namespace tempbus {
namespace {

// Turns an enumerator into the plain number that the fg and bg of a screen cell are compared with.
constexpr uint8_t colour(Colour c) { return static_cast<uint8_t>(c); }

// Row 25 gives each key eight columns, so key n starts at column 8(n-1)+1: F5 at 33, F6 at 41, F10
// at 73. The two digits of F10 come out of the same eight columns, which leaves six for its label.
TEST(Menu, SelectJobScreenAndSoftKeyLine) {
  Scenario s;
  s.start_up('d', '1', "8");
  EXPECT_EQ(s.text(9, 1, 56), "                  P r o g r a m m  a u s w ä h l e n !!!");
  // Key number in the current colours, the label black on light grey, a blank.
  EXPECT_EQ(s.text(25, 1, 8), "1zeile  ");
  EXPECT_EQ(s.cell(25, 1).fg, colour(Colour::LightGrey));
  EXPECT_EQ(s.cell(25, 1).bg, colour(Colour::Blue));
  for (int c = 2; c <= 7; ++c) {
    EXPECT_EQ(s.cell(25, c).fg, colour(Colour::Black)) << c;
    EXPECT_EQ(s.cell(25, c).bg, colour(Colour::LightGrey)) << c;
  }
  EXPECT_EQ(s.cell(25, 8).bg, colour(Colour::Blue));
  // F5 has an empty label: its number and seven blanks in normal colours.
  EXPECT_EQ(s.text(25, 33, 8), "5       ");
  for (int c = 33; c <= 40; ++c) EXPECT_EQ(s.cell(25, c).bg, colour(Colour::Blue)) << c;
  EXPECT_EQ(s.text(25, 73, 8), "10stopp ");
  EXPECT_EQ(s.text(25, 41, 24), "6rd fil 7wr fil 8konfig ");
}

TEST(Menu, EnglishMenu) {
  Scenario s;
  s.start_up('e', '1', "8");
  EXPECT_EQ(s.text(9, 1, 48), "                        S E L E C T  J O B ! ! !");
  EXPECT_EQ(s.text(25, 1, 24), "1 line  2array  3param  ");
  EXPECT_EQ(s.text(25, 73, 8), "10stop  ");
}

// Entering a view relabels the key line and returning by F9 restores the menu. The drawn flag
// keeps the menu from being painted again on each turn of the loop, which the stray "x" proves by
// surviving.
TEST(Menu, ViewEntrySetsItsKeysAndF9DrawsTheMenuOnce) {
  Scenario s;
  s.start_up('e', '1', "8");
  s.fkey(1);
  s.run(0.5);
  EXPECT_EQ(view_mode(s.program()), ViewMode::line);
  EXPECT_EQ(s.text(25, 41, 24), "6chan + 7chan - 8       ");
  EXPECT_EQ(s.text(25, 65, 8), "9break  ");
  EXPECT_EQ(s.text(25, 73, 8), "10      ");
  s.fkey(9);
  s.run(0.5);
  EXPECT_EQ(view_mode(s.program()), ViewMode::menu);
  EXPECT_EQ(s.text(9, 25, 24), "S E L E C T  J O B ! ! !");
  EXPECT_EQ(menu(s.program()).drawn, true);
  // Drawn once: writing over it stays until the next return to the menu.
  s.program().con.locate(9, 1);
  s.program().con.print("x");
  s.run(0.5);
  EXPECT_EQ(s.text(9, 1, 1), "x");
}

TEST(Menu, DisabledKeysAreOrdinaryKeystrokes) {
  Scenario s;
  s.start_up('e', '1', "8");
  // F9 on the menu starts nothing and stays in the keyboard queue.
  s.fkey(9);
  s.run(0.3);
  EXPECT_EQ(view_mode(s.program()), ViewMode::menu);
  // A function key counts as one queued keystroke although inkey() hands it out as two characters.
  EXPECT_EQ(s.program().con.queued_keys(), 1u);
  // The length 2 must be given: without it the string would end at the leading zero character and
  // be empty.
  EXPECT_EQ(s.program().con.inkey(), std::string("\0C", 2));  // scan code 67
  // F1 while disabled (in a view that polls no keys) is polled as character 0
  // and 59; F10 too.
  s.fkey(4);
  s.run(0.3);
  s.fkey(1);
  s.fkey(10);
  s.run(0.3);
  EXPECT_EQ(view_mode(s.program()), ViewMode::bar_graph);
  EXPECT_FALSE(s.finished());
  ASSERT_EQ(s.program().con.queued_keys(), 2u);
  EXPECT_EQ(s.program().con.inkey(), std::string("\0;", 2));
  EXPECT_EQ(s.program().con.inkey(), std::string("\0D", 2));
}

// The table value, channel name and first shown channel are set to recognisable values beforehand,
// so a restart that rebuilt the state would show up as a difference.
TEST(Menu, ErrorInAHandlerReturnsToTheMenuKeepingTheTable) {
  Scenario s;
  s.start_up('e', '1', "8");
  s.st().par(3, kColW) = 350;
  s.st().chan_name[3] = "    Oven";
  views(s.program()).first = 5;
  s.fkey(1);
  s.run(0.3);
  Console& con = s.program().con;
  // F5 has no job on the menu, so it is free for a failing handler. It is bound after the line
  // view is up, because entering a view sets which keys are enabled.
  con.bind(EventKey::f5, [] { throw OperationError("failing operation"); });
  con.enable(EventKey::f5);
  s.fkey(5);
  s.run(0.3);
  EXPECT_EQ(view_mode(s.program()), ViewMode::menu);
  EXPECT_EQ(s.text(9, 25, 24), "S E L E C T  J O B ! ! !");
  EXPECT_EQ(s.text(25, 1, 8), "1 line  ");
  EXPECT_EQ(s.st().par(3, kColW), 350);
  EXPECT_EQ(s.st().chan_name[3], "    Oven");
  EXPECT_EQ(views(s.program()).first, 5);
  // The next F-key works normally.
  s.fkey(4);
  s.run(0.3);
  EXPECT_EQ(view_mode(s.program()), ViewMode::bar_graph);
}

// The two checks bracket the banner's duration: still up 0.5 s after the key, over by 1.5 s.
TEST(Menu, F10ShowsTheStopBannerAndEnds) {
  Scenario s;
  s.start_up('e', '1', "8");
  s.fkey(10);
  s.run(0.5);
  EXPECT_FALSE(s.finished());
  EXPECT_EQ(s.text(9, 1, 57), "              *****************  STOP  ***************** ");
  EXPECT_EQ(s.cell(9, 30).bg, colour(Colour::Black));
  s.run(1);
  EXPECT_TRUE(s.finished());
  EXPECT_EQ(s.result().exit_code, 0);
}

TEST(Menu, KeysPressedDuringTheStopBannerStartNothing) {
  for (int key : {1, 6, 7, 8}) {
    // Each key needs a fresh scenario, since the program has ended by the end of the pass.
    Scenario s;
    s.start_up('e', '1', "8");
    s.fkey(10);
    s.run(0.3);
    s.fkey(key);
    s.run(1.5);
    EXPECT_TRUE(s.finished()) << "F" << key;
    EXPECT_EQ(view_mode(s.program()), ViewMode::menu) << "F" << key;
    EXPECT_EQ(s.text(9, 1, 57), "              *****************  STOP  ***************** ") << "F" << key;
  }
}

// A handler is not entered again while it waits. The second press comes at 0.3 s, the count is
// still 1 at 0.6 s, and the second run starts only when the first one's wait of 1 s is over.
TEST(Menu, KeyHeldWhileItsHandlerRunsIsHandledAfterwards) {
  Scenario s;
  s.start_up('e', '1', "8");
  Console& con = s.program().con;
  int runs = 0;
  con.bind(EventKey::f5, [&] {
    ++runs;
    con.wait(1);
  });
  con.enable(EventKey::f5);
  s.fkey(5);
  s.run(0.3);
  s.fkey(5);  // pressed while the first run waits
  s.run(0.3);
  EXPECT_EQ(runs, 1);
  s.run(2);
  EXPECT_EQ(runs, 2);
}

TEST(Menu, EveryPressOfAHeldKeyIsHandled) {
  Scenario s;
  s.start_up('e', '1', "8");
  Console& con = s.program().con;
  int runs = 0;
  con.bind(EventKey::f5, [&] { ++runs; });
  con.enable(EventKey::f5);
  {
    PacerHold hold(con);  // as while a frame holds the line
    for (int i = 0; i < 3; ++i) s.fkey(5);
    s.run(0.3);
    EXPECT_EQ(runs, 0);
  }
  // The hold ended with the block above, so the presses are delivered now. Three presses give
  // three runs; they are not merged into one pending event.
  s.run(0.1);
  EXPECT_EQ(runs, 3);
}

// Both keys are pressed before either handler runs. F1 goes first and its view disables F2, so the
// pending F2 event must be dropped rather than open a second view over the first.
TEST(Menu, TwoViewKeysTogetherEndInOneViewWithItsOwnKeys) {
  Scenario s;
  s.start_up('e', '1', "8");
  s.fkey(1);
  s.fkey(2);  // disabled by the line view's entry before it can run
  s.run(0.5);
  EXPECT_EQ(view_mode(s.program()), ViewMode::line);
  EXPECT_FALSE(s.program().con.enabled(EventKey::f2));
  EXPECT_FALSE(s.program().con.enabled(EventKey::f8));
  EXPECT_TRUE(s.program().con.enabled(EventKey::f6));
  EXPECT_EQ(s.text(25, 41, 8), "6chan + ");
}

// The three letters stay unread ahead of F9. An enabled key's event must not wait for them to be
// fetched, or the view could not be left.
TEST(Menu, AKeyEventAfterKeystrokesNobodyReadsStillRuns) {
  Scenario s;
  s.start_up('e', '1', "8");
  s.fkey(1);
  s.run(0.3);
  s.type("abc");  // the line view never reads the keyboard
  s.fkey(9);
  s.run(1.5);
  EXPECT_EQ(view_mode(s.program()), ViewMode::menu);
}

TEST(Menu, HeldKeysRunInTheOrderTheyWerePressed) {
  Scenario s;
  s.start_up('e', '1', "8");
  Console& con = s.program().con;
  std::string order;
  for (EventKey k : {EventKey::f5, EventKey::up}) {  // keys the menu leaves alone
    con.bind(k, [&order, k] { order += std::to_string(static_cast<int>(k)); });
    con.enable(k);
  }
  {
    PacerHold hold(con);  // as while a frame holds the line
    s.fkey(5);
    s.key(SpecialKey::Up);
    s.fkey(5);
    s.run(0.2);
  }
  s.run(0.2);
  // The text is the key numbers 5, 11 and 5 run together. Handling the presses grouped by key
  // would give "5511" or "1155" instead.
  EXPECT_EQ(order, "5115");
}

// A key that arrives while a screen is drawn: the drawing is whole before the
// key's handler runs, so no screen is ever half one and half the other.
TEST(Menu, AKeyArrivingDuringADrawingRunsAfterIt) {
  Scenario s;
  s.start_up('e', '1', "8");
  Console& con = s.program().con;
  // Fills rows 1 to 24 with one character. Row 24 gets only 79, one short of the edge, because
  // printing on that row can scroll the screen; the checks therefore compare 79 columns.
  auto fill = [&con](char ch) {
    con.cls();
    for (int r = 1; r <= 24; ++r) {
      con.locate(r, 1);
      con.print(std::string(r == 24 ? 79 : 80, ch));
    }
  };
  auto whole = [&s](char ch) {
    for (int r = 1; r <= 24; ++r)
      if (s.row(r).substr(0, 79) != std::string(79, ch)) return false;
    return true;
  };
  bool a_was_whole = true;
  con.bind(EventKey::f5, [&] { fill('A'); });
  // Looks at the screen before drawing over it, so it records whether A was complete when this
  // handler started. Should it never run, a_was_whole would stay true, but the final check for B
  // would fail.
  con.bind(EventKey::up, [&] {
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 79; ++c) a_was_whole = a_was_whole && con.cells()[r][c].glyph == 'A';
    fill('B');
  });
  for (EventKey k : {EventKey::f5, EventKey::up}) con.enable(k);
  s.fkey(5);
  s.key(SpecialKey::Up);  // there as soon as the drawing of A takes keys
  s.run(0.3);
  EXPECT_TRUE(a_was_whole);
  EXPECT_TRUE(whole('B'));
}

// The line view reads no keys, so nothing drains the queue: of 40 letters the first check finds 15
// held and the rest gone.
TEST(Menu, KeyboardQueueHoldsFifteenKeystrokes) {
  Scenario s;
  s.start_up('e', '1', "8");
  s.fkey(1);
  s.run(0.2);
  for (int i = 0; i < 40; ++i) s.type("a");
  s.run(0.5);
  EXPECT_EQ(s.program().con.queued_keys(), 15u);
}

// The clock starts 5 s before midnight, at 86395 s of the day. Ten seconds later timer() reads 5,
// not 86405, so a wait that compared it with a plain end time would not finish. The duration is
// measured with now(), which runs on across midnight.
TEST(Waits, AWaitAcrossMidnightEndsAfterItsDuration) {
  FakePlatform fp(WallTime{2026, 12, 31, 23, 59, 55, 0});
  Console con(fp, fp);
  const double start = fp.now();
  EXPECT_NEAR(con.timer(), 86395.0, 0.01);
  con.wait(10);
  EXPECT_NEAR(fp.now() - start, 10.0, 0.02);
  EXPECT_NEAR(con.timer(), 5.0, 0.02);
  EXPECT_EQ(con.date_text(), "01-01-2027");
  EXPECT_EQ(con.time_text(), "00:00:05");
}

TEST(Console, PrintingWrapsAtColumn80AndScrollsOnRow24) {
  FakePlatform fp;
  Console con(fp, fp);
  con.color(Colour::LightGrey, Colour::Blue);
  con.cls();
  con.locate(1, 75);
  // Six letters fill columns 75 to 80 and "g" starts row 2. The cells are indexed from 0, while
  // locate() counts from 1.
  con.print("abcdefgh");
  EXPECT_EQ(con.cells()[0][79].glyph, 'f');
  EXPECT_EQ(con.cells()[1][0].glyph, 'g');
  // Exactly 80 characters and a line end leave no empty row.
  con.locate(5, 1);
  con.print_line(std::string(80, 'x'));
  EXPECT_EQ(con.cursor_row(), 6);
  con.locate(24, 1);
  con.print("bottom");
  con.print_line();
  EXPECT_EQ(con.cursor_row(), 24);
  // The line end on row 24 scrolled the text up to row 23 and left a blank row in the current
  // background, with the cursor still on 24.
  EXPECT_EQ(con.cells()[22][0].glyph, 'b');
  EXPECT_EQ(con.cells()[23][0].glyph, ' ');
  EXPECT_EQ(con.cells()[23][0].bg, colour(Colour::Blue));
  // Row 25 belongs to the soft-key line, so locate() refuses it.
  EXPECT_THROW(con.locate(25, 1), OperationError);
  EXPECT_THROW(con.locate(1, 81), OperationError);
}

TEST(TextTables, WidthsAndCodesInBothLanguages) {
  for (bool english : {false, true}) {
    State st;
    st.language = english ? Language::en : Language::de;
    st.last_chan = 12;
    fill_text_tables(st);
    for (int p = 0; p < kColumns; ++p) {
      // Labels exist for columns 1 to 43 and for 79; the others stay empty. Every label is 30
      // characters wide, with its short code at offset 24, so a text of another length would shift
      // that code.
      bool set = (p >= 1 && p <= 43) || p == 79;
      EXPECT_EQ(st.par_label[p].size(), set ? 30u : 0u) << p;
    }
    for (int i = 0; i < 29; ++i) EXPECT_EQ(st.state_text[i].size(), i >= 1 && i <= 25 ? 9u : 0u) << i;
    EXPECT_EQ(st.par_label[34].substr(24, 2), "W ");
    EXPECT_EQ(st.par_label[5].substr(24, 2), "K2");
    EXPECT_EQ(st.par_label[37].substr(24, 2), english ? "y " : "Y ");
    // Names are filled in up to last_chan, here 12, and no further.
    EXPECT_EQ(st.chan_name[12], " zone  C");
    EXPECT_TRUE(st.chan_name[13].empty());
  }
}

}  // namespace
}  // namespace tempbus

namespace tempbus {
namespace {

TEST(LineInput, APastedLineIsKeptWhole) {
  Scenario s;
  // The answer has 31 characters, more than the fifteen the keyboard queue holds. Cut off there it
  // would be all zeros, so reading 12 shows that the end of the line arrived.
  s.start_up('e', '1', std::string(29, '0') + "12");
  EXPECT_EQ(s.st().last_chan, 12);
}

}  // namespace
}  // namespace tempbus

namespace tempbus {
namespace {

// Types `line` and Enter, then "9" and Enter for the retry an invalid entry asks for.
void type_lines(FakePlatform& fp, std::string_view line) {
  for (char c : line) fp.press(KeyPress::character(static_cast<uint8_t>(c)));
  fp.press(KeyPress::character(13));
  // All keys are pressed before the console reads, so the input call finds its retry waiting. An
  // accepted first line simply leaves the "9" unread.
  for (char c : std::string_view("9\r")) fp.press(KeyPress::character(static_cast<uint8_t>(c)));
}

// Text of row `r` (1-based) of the console, without trailing blanks.
std::string screen_row(const Console& con, int r) {
  std::string s;
  for (const Cell& c : con.cells()[static_cast<std::size_t>(r - 1)]) s += static_cast<char>(c.glyph);
  // On a blank row find_last_not_of() returns npos, and npos + 1 wraps to 0, which gives an empty
  // string.
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// Outer blanks are dropped and enclosing quotes removed, with a missing closing quote accepted. A
// comma outside quotes or text after a closing quote is refused, while quotes inside unquoted text
// are kept. Backspace on an empty line does nothing.
TEST(LineInput, TextAnswers) {
  struct Case {
    const char* typed;
    const char* answer;  // "9": refused, the retry's answer
  } cases[] = {
      {"  abc  ", "abc"},  {"\"a, b\"", "a, b"}, {"  \"open", "open"}, {"\"a\"   ", "a"},
      {"", ""},            {"a \"b\"", "a \"b\""}, {"x, y", "9"},       {"abc,", "9"},
      {"\"a\" b", "9"},  {"ab\bc", "ac"},    {"\b\bx", "x"},
  };
  for (const Case& c : cases) {
    FakePlatform fp;
    Console con(fp, fp);
    type_lines(fp, c.typed);
    EXPECT_EQ(con.input_text("? "), c.answer) << c.typed;
    const bool refused = std::string_view(c.answer) == "9";
    EXPECT_EQ(screen_row(con, 2), refused ? "Korrigieren Sie die Eingabe" : "") << c.typed;
    // Backspace takes the character off the screen too.
    if (std::string_view(c.typed).find('\b') != std::string_view::npos)
      EXPECT_EQ(screen_row(con, 1), "? " + std::string(c.answer)) << c.typed;
  }
}

// Blanks inside a number are ignored and an empty line is 0. Hexadecimal covers 16 bits, so &HFFFF
// is -1. Halves round to the even neighbour: 2.5 becomes 2, but 32767.5 becomes 32768 and
// overflows.
TEST(LineInput, NumberAnswers) {
  struct Case {
    const char* typed;
    int16_t answer;  // 9: refused, the retry's answer
    bool overflow;
  } cases[] = {
      {" 1 2 ", 12, false},  {"", 0, false},      {"&HFFFF", -1, false}, {"-32768", -32768, false},
      {"2.5", 2, false},     {"12abc", 9, false}, {"1,2", 9, false},     {"40000", 9, true},
      {"32767.5", 9, true},  {"&H10000", 9, true}, {"1x\b2", 12, false},
  };
  for (const Case& c : cases) {
    FakePlatform fp;
    Console con(fp, fp);
    type_lines(fp, c.typed);
    EXPECT_EQ(con.input_number("? "), c.answer) << c.typed;
    if (c.overflow) {
      // The literal is split because "b" and "e" are hex digits and would otherwise be read as
      // part of the escape. The overflow message takes row 2 and pushes the request to retry down
      // to row 3.
      EXPECT_EQ(screen_row(con, 2), "\x9A" "berlauf") << c.typed;
      EXPECT_EQ(screen_row(con, 3), "Korrigieren Sie die Eingabe") << c.typed;
    } else if (c.answer == 9) {
      EXPECT_EQ(screen_row(con, 2), "Korrigieren Sie die Eingabe") << c.typed;
    }
  }
}

}  // namespace
}  // namespace tempbus
