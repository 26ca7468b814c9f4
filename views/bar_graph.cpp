// The bar-graph view: the control deviation of two modules as vertical bars,
// with X and W, a status word per channel and the date and time. It runs a
// loop of its own, with the poll tick, until F9 returns to the menu.
#include "views/bar_graph.h"

#include <cmath>

#include "link/link.h"
#include "platform/cp437.h"
#include "platform/numbers.h"
#include "program/program.h"
#include "state/status_bits.h"
#include "views/views.h"

namespace tempbus {
namespace {

constexpr int kStrips = 8;
constexpr int kZeroRow = 12;
constexpr int kTopLevel = 6;

constexpr uint8_t kFull = 0xDB;   // █
constexpr uint8_t kLower = 0xDC;  // ▄
constexpr uint8_t kUpper = 0xDF;  // ▀

// First column of strip k.
int strip_col(int k) { return 10 * k + 2; }

// Channels 35 and 36 (a window at 29 with 32 channels) have no table row:
// their strips stay empty.
bool in_table(int ch) { return ch < kChannelRows; }

bool shows_channel(const State& st, int ch) { return in_table(ch) && has_parameter_set(st.par, ch); }

void print_at(Console& con, int row, int col, std::string_view text) {
  con.locate(row, col);
  con.print(text);
}

void bar_frame(Program& p) {
  Console& con = p.con;
  const State& st = p.core.st;
  con.color(Colour::LightGrey, Colour::Blue);
  con.cls();
  for (int k = 0; k < kStrips; ++k) {
    const int ch = views(p).module_first + k;
    const int c = strip_col(k);
    if (!in_table(ch)) continue;
    if (has_parameter_set(st.par, ch)) print_at(con, 2, c, st.chan_name[ch]);
    print_at(con, 3, c, " nr" + field_text(5, st.par(ch, kColAddress)));
  }
  con.color(Colour::LightGrey, Colour::Blue);
  for (int k = 0; k < kStrips; ++k) {
    const int c = strip_col(k);
    print_at(con, 4, c, "┌───────┐"_cp);
    for (int row = 5; row <= 18; ++row) print_at(con, row, c, "│       │"_cp);
    print_at(con, 19, c, "└───────┘"_cp);
    const int s = c + 3;
    for (int row = 6; row <= 18; ++row) print_at(con, row, s, "║"_cp);
    print_at(con, kZeroRow, s - 1, "0═══  "_cp);
    print_at(con, 5, s - 1, "%  xw");
    print_at(con, 6, s - 2, "+6");
    print_at(con, 9, s - 2, "+3");
    print_at(con, 15, s - 2, "-3");
    print_at(con, 18, s - 2, "-6");
  }
}

void bar_status(Program& p) {
  Console& con = p.con;
  const State& st = p.core.st;
  print_at(con, 1, 55, bar_date(con.date_text(), in_english(st)));
  print_at(con, 1, 73, left(con.time_text(), 5));
  for (int k = 0; k < kStrips; ++k) {
    const int ch = views(p).module_first + k;
    const int c = strip_col(k);
    if (!shows_channel(st, ch)) {
      // The status word keeps its last text.
      for (int row : {2, 20, 21}) print_at(con, row, c, blanks(9));
      continue;
    }
    print_at(con, 2, c, st.chan_name[ch]);
    // In the last strip the trailing blank passes column 80 and lands in
    // column 1 of the next row, where the view shows nothing.
    print_at(con, 20, c + 1, "X  " + field_text(4, st.par(ch, kColX)) + "  ");
    print_at(con, 21, c + 1, "W  " + field_text(4, st.par(ch, kColW)) + "  ");
    con.color(Colour::LightGreen);
    print_at(con, 23, c + 5, bar_status_word(st.par(ch, kColE3), st.par(ch, kColE4)));
    con.color(Colour::LightGrey);
  }
}

void bar_columns(Program& p) {
  Console& con = p.con;
  const State& st = p.core.st;
  con.color(Colour::LightGrey, Colour::Blue);
  for (int k = 0; k < kStrips; ++k) {
    const int ch = views(p).module_first + k;
    const int d = in_table(ch) ? bar_deviation(st.par(ch, kColX), st.par(ch, kColW), st.par(ch, kColG4)) : 0;
    for (int level = kTopLevel; level >= -kTopLevel; --level) {
      const BarCell cell = bar_cell(d, level);
      con.locate(kZeroRow - level, strip_col(k) + 5);
      // Most cells are blanks: the colour is set only where it changes.
      if (con.foreground() != cell.fg) con.color(cell.fg);
      con.print(std::string(1, static_cast<char>(cell.glyph)));
    }
  }
  con.color(Colour::LightGrey, Colour::Blue);
}

}  // namespace

int bar_deviation(int16_t x, int16_t w, int16_t g4) {
  if (g4 <= 0) return 0;
  const double d = (static_cast<double>(x) - w) * static_cast<double>(0.1f);
  return static_cast<int>(std::round(d));
}

BarCell bar_cell(int d, int level) {
  const BarCell blank{' ', Colour::LightGrey};
  auto red = [](uint8_t g) { return BarCell{g, Colour::Red}; };
  if (d == 0) return level == 0 ? BarCell{kFull, Colour::LightGreen} : blank;
  if (d > 0) {
    if (level == 0) return red(kUpper);
    if (level < 0 || level > d) return blank;
    return red(level == d ? kLower : kFull);
  }
  if (level == 0) return red(kLower);
  if (level > 0 || level < d) return blank;
  return red(level == d ? kUpper : kFull);
}

std::string_view bar_status_word(int16_t e3, int16_t e4) {
  if (sensor_error(e3) || cold_junction_error(e3)) return "SER ";
  if (high_alarm(e4)) return "ALH ";
  if (low_alarm(e4)) return "ALL ";
  return "    ";
}

std::string bar_date(const std::string& date, bool english) {
  if (english || date.size() < 10) return date;
  return date.substr(3, 2) + "." + date.substr(0, 2) + "." + right(date, 4);
}

double bar_graph_due(Program& p) {
  // The next whole minute of the wall clock, a little after it so that the
  // text has changed when the pass reads it.
  const double into_minute = std::fmod(p.con.timer(), 60.0);
  return p.con.now() + (60.0 - into_minute) + 0.01;
}

void bar_graph_view(Program& p) {
  views(p).module_first = static_cast<int16_t>(module_first_of(views(p).first));
  if (!views(p).bar_drawn) {
    views(p).bar_drawn = true;
    bar_frame(p);
  }
  bar_status(p);
  bar_columns(p);
}

}  // namespace tempbus
