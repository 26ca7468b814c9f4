// From program start to the first pass of the main loop: title, language,
// port and channel count, the state, the serial port.
#include <algorithm>
#include <cstdlib>

#include "link/line_health.h"
#include "platform/cp437.h"
#include "platform/numbers.h"
#include "program/program.h"
#include "shell/shell.h"
#include "views/views.h"

namespace tempbus {
namespace {

// A thermometer over four controller modules on their bus line.
constexpr std::string_view kEmblem[] = {
    "     ▄▄▄▄                                                               "_cp,
    "     █  █ ▄▄     ███████████  ▐██████████▌  ███████████  ▐██████████▌   "_cp,
    "     █  █        ██       ██  ▐█▌      ▐█▌  ██       ██  ▐█▌      ▐█▌   "_cp,
    "     █  █ ▀▀     ██       ██  ▐█▌      ▐█▌  ██       ██  ▐█▌      ▐█▌   "_cp,
    "     ████ ▄▄     ███████████  ▐██████████▌  ███████████  ▐██████████▌   "_cp,
    "     ████        ███████████  ▐██████████▌  ███████████  ▐██████████▌   "_cp,
    "     ████ ▀▀     ███████████  ▐██████████▌  ███████████  ▐██████████▌   "_cp,
    "     ████             █            ▐▌            █            ▐▌        "_cp,
    "   ▄██████▄  ▄▄       █            ▐▌            █            ▐▌        "_cp,
    "   ████████▌ ██▄▄▄▄▄▄▄█▄▄▄▄▄▄▄▄▄▄▄▄██▄▄▄▄▄▄▄▄▄▄▄▄█▄▄▄▄▄▄▄▄▄▄▄▄██▄▄▄▄▄▄▄ "_cp,
    "   ████████▀ ██▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀ "_cp,
    "    ▀▀███▀   ▀▀                                                         "_cp,
};

// The word mark in double-line box characters, on the bus line.
constexpr std::string_view kWordMark[] = {
    "            ══╦══  ╔════  ╔╗ ╔╗  ╔═══╗  ╔═══╗  ╦   ╦  ╔════            "_cp,
    "═══════════   ║    ╠═══   ║╚╦╝║  ╠═══╝  ╠═══╣  ║   ║  ╚═══╗ ═══════════"_cp,
    "              ╩    ╚════  ╩ ╩ ╩  ╩      ╚═══╝  ╚═══╝  ════╝            "_cp,
};

// Counts bytes, not glyphs: a row passes when `_cp` has left one byte for each column. As this
// runs in a static_assert, a row drawn too short or too long stops the build instead of skewing
// the picture.
constexpr bool all_of_width(const std::string_view* rows, std::size_t count, std::size_t width) {
  for (std::size_t i = 0; i < count; ++i)
    if (rows[i].size() != width) return false;
  return true;
}
// The count is written by hand. With fewer rows in the array the build fails, as a constant
// expression may not read past its end, but a row added beyond the count would go unchecked.
static_assert(all_of_width(kEmblem, 12, 72), "the emblem is 12 rows of 72 columns");
static_assert(all_of_width(kWordMark, 3, 71), "the word mark is 3 rows of 71 columns");

void title_screen(Program& p, double seconds) {
  Console& con = p.con;
  con.color(Colour::Red, Colour::Blue);
  con.cls();
  con.print_line();
  for (auto row : kEmblem) con.print_line(row);
  con.print_line();
  con.print_line();
  for (auto row : kWordMark) con.print_line(row);
  con.color(Colour::White, Colour::Blue);
  con.print_line("                          H a l v o r i n e   G m b H ");
  con.color(Colour::LightGrey, Colour::Blue);
  con.print_line();
  con.print_line();
  con.print_line("        DEMO - Programm  vx2600     V  1.2");
  con.print_line("        T 2600 Schnittstelle zu PC        ");
  con.print("                                                      Best. Nr.:  KPL6139");
  con.wait(seconds);
  // Both language_choice and port_and_channels clear the screen before they set a colour, so the
  // colours left here are the ones in force for that clear.
  con.color(Colour::LightGrey, Colour::Blue);
}

// Sets the language in the state and returns once D or E is pressed, in either case. The large
// initials are light green and the rest of each word light grey, so the initial marks the key to
// press.
void language_choice(Program& p, double pause) {
  Console& con = p.con;
  con.cls();
  con.color(Colour::LightGreen, Colour::Blue);
  constexpr std::string_view kD[] = {" ─╥──╖ "_cp, "  ║  ║ "_cp, " ─╨──╜ "_cp};
  constexpr std::string_view kE[] = {" ╥─── "_cp, " ╠═   "_cp, " ╨─── "_cp};
  for (int i = 0; i < 3; ++i) {
    con.locate(8 + i, 4);
    con.print(kD[i]);
    con.locate(8 + i, 46);
    con.print(kE[i]);
  }
  con.color(Colour::LightGrey, Colour::Blue);
  con.locate(9, 41);
  con.print_line("OR");
  constexpr std::string_view kEutsch[] = {" ╥── ╖  ╥ ─╥─ ╓── ╓── ╥  ╥ "_cp, " ╠═  ║  ║  ║  ╙─╖ ║   ╠══╣ "_cp,
                                          " ╙── ╙──╨─ ╨  ──╜ ╙── ╨  ╨ "_cp};
  constexpr std::string_view kNglish[] = {" ╓┐╥ ╓──╖ ╥   ╥ ╓── ╥  ╥ "_cp, " ║│║ ║ ─╖ ║   ║ ╙─╖ ╠══╣ "_cp,
                                          " ╨└╜ ╙──╜ ╙── ╨ ──╜ ╨  ╨ "_cp};
  for (int i = 0; i < 3; ++i) {
    con.locate(8 + i, 11);
    con.print(kEutsch[i]);
  }
  // The E above covers columns 46 to 51 and these rows start at column 50, so they overwrite its
  // last two columns. Drawn in the other order, the E would cut into this word.
  for (int i = 0; i < 3; ++i) {
    con.locate(8 + i, 50);
    con.print(kNglish[i]);
  }
  con.locate(17, 25);
  con.print(" input :      ");
  std::string key;
  // There is no default and no time limit: an empty result or another key matches neither test and
  // starts the next pass.
  for (;;) {
    con.locate(17, 40);
    con.print(blanks(6));
    con.locate(17, 40);
    key = con.inkey();
    if (key == "d" || key == "D") {
      p.core.st.language = Language::de;
      break;
    }
    if (key == "e" || key == "E") {
      p.core.st.language = Language::en;
      break;
    }
  }
  con.locate(17, 40);
  con.print(key);
  con.wait(pause);
  con.color(Colour::LightGrey, Colour::Blue);
}

// Takes the port and the channel count from p.given where they are set and asks for the rest. The
// language must be settled before this runs, because in_english(st) chooses the texts.
void port_and_channels(Program& p, double pause) {
  Console& con = p.con;
  State& st = p.core.st;
  const bool en = in_english(st);
  // A given port other than 2 becomes COM1; it is not rejected.
  if (p.given.port) st.port = *p.given.port == 2 ? ComPort::com2 : ComPort::com1;
  if (p.given.channels) st.last_chan = last_channel_for(*p.given.channels);
  // With both values given the whole screen is skipped, its pause included. With one given the
  // screen still appears and asks for the other.
  if (p.given.port && p.given.channels) return;
  con.cls();
  con.locate(12, 1);
  con.color(Colour::LightGrey, Colour::Blue);
  con.print_line(en ? "      serial port :  com1   type `1`" : "   Schnittstellentyp :   com1   Eingabe '1'");
  con.print_line(en ? "                     com2   type `2`" : "                         com2   Eingabe '2'");
  con.print_line();
  con.print(en ? "           input  :" : "         Eingabe  :");
  while (!p.given.port) {
    con.locate(15, 29);
    con.print_line(blanks(5));
    // print_line has moved the cursor off the field, so it is set back before the key is echoed.
    con.locate(15, 29);
    std::string key = con.inkey();
    if (key.empty()) continue;
    const int16_t number = to_int16(text_value(key));
    // The echo comes before the check, so a wrong key such as 7 is shown and then blanked by the
    // next pass.
    con.print(key);
    if (number == 1 || number == 2) {
      // The cast relies on the ComPort values being the port numbers 1 and 2; the test above keeps
      // other numbers out.
      st.port = static_cast<ComPort>(number);
      break;
    }
  }
  // The loop was skipped for a given port, so its number is filled in here, as if it had been
  // typed.
  if (p.given.port) {
    con.locate(15, 29);
    con.print(std::to_string(port_number(st.port)));
  }
  con.locate(18, 1);
  con.print_line(en ? "     last used channel (32 max)" : "   letzter verwendeter Regelkreis  ( 32 max)");
  if (!p.given.channels) {
    int chans = con.input_number(en ? "      type number :         " : "         Eingabe  :         ");
    st.last_chan = last_channel_for(chans);
  }
  con.wait(pause);
}

}  // namespace

// The null or empty test comes first because strtod turns an empty string into 0 with nothing left
// over, which would pass below as a pause of 0 s.
double text_pause_from(const char* value) {
  if (value == nullptr || *value == '\0') return kTitleSeconds;
  char* end = nullptr;
  const double seconds = std::strtod(value, &end);
  // The whole text must be a number: "2.5" gives 2.5, while "2s" stops at the s and gives 5, as
  // does "9", which is out of range. The range test is negated so that NaN, for which both
  // comparisons are false, also ends up as 5.
  if (*end != '\0' || !(seconds >= 0 && seconds <= kTitleSeconds)) return kTitleSeconds;
  return seconds;
}

void startup(Program& p) {
  State& st = p.core.st;
  const double longest_pause = p.longest_text_pause;
  // The limit shortens pauses but does not lengthen them: with a limit of 3 the title stands 3 s
  // and an answer still 2 s; with 1 both take 1 s.
  const double answer_pause = std::min(kAnswerSeconds, longest_pause);
  title_screen(p, std::min(kTitleSeconds, longest_pause));
  if (p.given.language) st.language = *p.given.language;
  else language_choice(p, answer_pause);
  port_and_channels(p, answer_pause);
  set_up_after_startup(p.core, StartupAnswers{st.language, st.port, st.last_chan});
  views(p).first = 1;
  // The hook runs after the state is set up and before the port number is read, so a port it
  // changes in the state is the one opened.
  if (p.configure) p.configure(p.core);

  const int number = port_number(st.port);
  // The port must be stored in p.core before await_line works on it. An OperationError from either
  // step is given the port's name here, and run_program turns it into exit code 1.
  try {
    p.core.port = p.core.open_port(number);
    await_line(p.core);
  } catch (const OperationError& e) {
    throw OperationError(std::string("cannot open COM") + std::to_string(number) + ": " + e.what());
  }
}

}  // namespace tempbus
