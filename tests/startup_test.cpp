/*
 * Plays the operator at start-up and checks what the screen shows and which state results. A
 * Scenario runs the program on virtual time, so a test types keys, lets seconds pass and then
 * reads cells or the State. The dialogue has a fixed order: title, language, port, number of
 * channels, menu. Tests that walk it themselves with the default pauses have to outwait the
 * title's 5 s and the 2 s after the language key; the others leave that to start_up().
 */
#include <gtest/gtest.h>

#include "tests/support/scenario.h"
#include "views/views.h"

namespace tempbus {
namespace {

TEST(StartUp, TitleScreenThenLanguageChoice) {
  Scenario s;
  s.launch();
  s.run(1);
  EXPECT_EQ(s.row(19), "                          H a l v o r i n e   G m b H                           ");
  EXPECT_EQ(s.cell(19, 30).fg, static_cast<uint8_t>(Colour::White));
  EXPECT_EQ(s.cell(5, 20).fg, static_cast<uint8_t>(Colour::Red));
  EXPECT_EQ(s.cell(5, 20).bg, static_cast<uint8_t>(Colour::Blue));
  EXPECT_EQ(s.text(22, 1, 42), "        DEMO - Programm  vx2600     V  1.2");
  EXPECT_EQ(s.text(24, 55, 21), "Best. Nr.:  KPL6139  ");
  s.run(4.5);
  EXPECT_EQ(s.text(9, 41, 2), "OR");
  EXPECT_EQ(s.text(8, 4, 7), " ─╥──╖ ");
  EXPECT_EQ(s.cell(8, 6).fg, static_cast<uint8_t>(Colour::LightGreen));
  EXPECT_EQ(s.text(17, 25, 8), " input :");
  // Only d, D, e and E are taken.
  s.type("x");
  s.run(0.5);
  EXPECT_EQ(s.text(12, 1, 20), "                    ");
  s.type("E");
  s.run(2.5);
  EXPECT_EQ(s.st().language, Language::en);
  EXPECT_EQ(s.text(12, 1, 37), "      serial port :  com1   type `1` ");
}

// The title stands its 5 s and each answer its 2 s unless a test shortens
// the pauses; the screens are the same.
TEST(StartUp, ThePausesLastTheirTimeUnlessATestShortensThem) {
  Scenario full;
  full.launch();
  // 4.9 s is just short of the title's 5 s and the next 0.2 s goes past it; 1.9 and 0.2 do the
  // same for the answer's 2 s.
  full.run(4.9);
  EXPECT_EQ(full.text(24, 55, 19), "Best. Nr.:  KPL6139");
  full.run(0.2);
  EXPECT_EQ(full.text(17, 25, 8), " input :");
  full.type("e");
  full.run(1.9);
  EXPECT_EQ(full.text(17, 40, 1), "e");
  full.run(0.2);
  EXPECT_EQ(full.text(12, 1, 37), "      serial port :  com1   type `1` ");

  ScenarioOptions shortened;
  shortened.longest_pause = 0;
  Scenario quick(shortened);
  quick.launch();
  quick.run(0.1);
  EXPECT_EQ(quick.text(17, 25, 8), " input :");
  quick.type("e");
  quick.run(0.1);
  EXPECT_EQ(quick.text(12, 1, 37), "      serial port :  com1   type `1` ");
  quick.type("1");
  quick.run(0.1);
  quick.type("8");
  quick.enter();
  quick.run(0.5);
  EXPECT_EQ(quick.text(9, 25, 24), "S E L E C T  J O B ! ! !");

  const struct {
    const char* value;
    double seconds;
  } cases[] = {{nullptr, 5}, {"", 5}, {"0", 0}, {"0.5", 0.5}, {"5", 5}, {"6", 5}, {"-1", 5}, {"1s", 5}, {"nan", 5}};
  for (const auto& c : cases)
    EXPECT_EQ(text_pause_from(c.value), c.seconds) << (c.value ? c.value : "(not set)");
}

TEST(StartUp, PortKeyThreeIsRefusedAndTwoSelectsCom2) {
  Scenario s;
  s.launch();
  s.run(5.2);
  s.type("d");
  s.run(2.2);
  EXPECT_EQ(s.text(12, 1, 43), "   Schnittstellentyp :   com1   Eingabe '1'");
  s.type("3");
  s.run(0.2);
  EXPECT_EQ(s.text(15, 29, 5), "     ");  // the refused echo is blanked again
  EXPECT_EQ(s.opened_port_number(), 0);
  s.type("2");
  s.run(0.2);
  EXPECT_EQ(s.text(15, 29, 1), "2");
  EXPECT_EQ(s.text(18, 1, 44), "   letzter verwendeter Regelkreis  ( 32 max)");
  s.type("8");
  s.enter();
  s.run(2.5);
  EXPECT_EQ(s.opened_port_number(), 2);
}

// The entry is rounded up to a multiple of 4 and kept between 4 and 32: 5 becomes 8, 12 stays, 99
// becomes 32, and 0, -7 or an empty entry gives 4.
TEST(StartUp, ChannelEntryIsClampedToWholeModules) {
  struct Case {
    const char* entry;
    int last_chan;
  } cases[] = {{"0", 4}, {"-7", 4}, {"", 4}, {"5", 8}, {"32", 32}, {"99", 32}, {"12", 12}};
  for (const auto& c : cases) {
    Scenario s;
    s.start_up('e', '1', c.entry);
    EXPECT_EQ(s.st().last_chan, c.last_chan) << c.entry;
    EXPECT_EQ(s.st().bus_last, c.last_chan) << c.entry;
  }
}

TEST(StartUp, RefusedChannelEntriesAskAgain) {
  Scenario s;
  s.launch();
  s.run(5.2);
  s.type("e");
  s.run(2.2);
  s.type("1");
  s.run(0.2);
  s.type("12ab");
  s.enter();
  s.run(0.2);
  EXPECT_EQ(s.text(20, 1, 27), "Korrigieren Sie die Eingabe");
  EXPECT_EQ(s.text(21, 1, 28), "      type number :         ");
  // 40000 is more than a signed 16-bit number holds (32767), so it is refused as an overflow,
  // unlike 12ab, which is no number.
  s.type("40000");
  s.enter();
  s.run(0.2);
  EXPECT_EQ(s.text(22, 1, 8), "Überlauf");
  EXPECT_EQ(s.text(23, 1, 27), "Korrigieren Sie die Eingabe");
  s.type("8");
  s.enter();
  s.run(2.5);
  EXPECT_EQ(s.st().last_chan, 8);
}

TEST(StartUp, TablesAfterEightChannels) {
  Scenario s;
  s.start_up('e', '1', "8");
  const State& st = s.st();
  EXPECT_EQ(st.chan_name[1], " zone  1");
  EXPECT_EQ(st.chan_name[8], " zone  8");
  EXPECT_TRUE(st.chan_name[9].empty());
  // Addresses are set for the whole table of 32 whatever the entry, while the names end at the
  // last channel in use.
  for (int ch = 0; ch <= 32; ++ch) EXPECT_EQ(st.par(ch, kColAddress), ch);
  EXPECT_EQ(st.par(33, kColAddress), 0);
  EXPECT_EQ(views(s.program()).first, 1);
  EXPECT_EQ(st.bus_first, 1);
  EXPECT_EQ(s.program().core.link.read_cursor, 8);
  EXPECT_EQ(st.page_rows[10].param_col, kColG4);
  EXPECT_EQ(st.page_rows[10].min_value, 1);
  EXPECT_EQ(st.page_rows[16].param_col, 0);
}

TEST(StartUp, NamesOfThirtyTwoChannelsUseHexNumbers) {
  Scenario s;
  s.start_up('d', '1', "32");
  // The channel number is shown in hexadecimal: 10 is A, 16 is 10 and 32 is 20.
  EXPECT_EQ(s.st().chan_name[10], " zone  A");
  EXPECT_EQ(s.st().chan_name[16], "zone  10");
  EXPECT_EQ(s.st().chan_name[32], "zone  20");
}

TEST(StartUp, PortThatCannotBeOpenedEndsTheProgram) {
  ScenarioOptions o;
  // attach_bus runs inside the port opener, so its exception reaches the program as a port that
  // fails to open.
  o.attach_bus = [](MemoryPort&) { throw OperationError("/dev/ttyS0: No such file or directory"); };
  Scenario s(o);
  s.start_up('e', '1', "8");
  ASSERT_TRUE(s.finished());
  EXPECT_NE(s.result().exit_code, 0);
  EXPECT_NE(s.result().message.find("/dev/ttyS0: No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace tempbus
