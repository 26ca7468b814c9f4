// The parameter view: one module's four channels decoded into numbers and
// words on two pages, in a loop of its own that keeps the poll cycle going.
#include <string>
#include <string_view>

#include "link/link.h"
#include "paramview/param_entry.h"
#include "state/param_fields.h"
#include "state/param_pages.h"
#include "state/status_bits.h"
#include "paramview/paramview.h"
#include "platform/cp437.h"
#include "platform/numbers.h"
#include "program/program.h"
#include "views/views.h"

namespace tempbus {
namespace {

constexpr int kChannels = 4;
constexpr double kRefreshSeconds = 8;  // a page left alone this long is drawn again

struct Words {
  std::string_view german;
  std::string_view english;
};

// The Words may be a temporary built in the call: the result views the text itself, not the pair.
std::string_view pick(const State& st, const Words& w) { return in_english(st) ? w.english : w.german; }

// A word right-aligned in a field of `width`.
std::string word_field(const std::string& word, std::size_t width) { return right(blanks(10) + word, width); }

void draw_header(Program& p, int first) {
  State& st = p.core.st;
  Console& con = p.con;
  con.color(Colour::LightGrey, Colour::Blue);
  con.locate(2, 2);
  con.print(pick(st, {"Regelmodul # ", "controller modul # "}));
  // Channels count from 1, so the module whose first channel is 5 is number (5 - 1) / 4 + 1 = 2.
  con.print_number((first - 1) / 4 + 1);
  con.print_line();

  con.locate(2, 55);
  std::string date = con.date_text();  // mm-dd-yyyy
  if (in_english(st)) con.print(date);
  else con.print(date.substr(3, 2) + "." + date.substr(0, 2) + "." + date.substr(6, 4));

  con.locate(3, 2);
  con.print(pick(st, {"Regelkreis Name", "name of channel"}));
  for (int j = 0; j < kChannels; ++j) {
    con.locate(3, 39 + 10 * j);
    con.print(word_field(st.chan_name[first + j], 8));
  }

  con.locate(4, 2);
  con.print(pick(st, {"           Nummer", "number of channel"}));
  for (int j = 0; j < kChannels; ++j) {
    con.locate(4, 43 + 10 * j);
    con.print_field(4, st.par(first + j, kColAddress));
  }
  // The separator always stands on row 5, columns 1..78, whatever the channel
  // numbers left on row 4.
  con.locate(5, 1);
  con.print_line(" " + std::string(77, '-'));
}

void draw_page1(Program& p, int first) {
  State& st = p.core.st;
  Console& con = p.con;
  con.color(Colour::LightGreen, Colour::Blue);
  for (int k = 1; k <= kLineMark; ++k) {
    con.locate(k + 5, 2);
    const PageRow& row = page_row(st, k);
    // A line without a parameter is wiped here, because the value loop skips it and would leave
    // old text standing.
    con.print(row.param_col == 0 ? blanks(78) : st.par_label[row.param_col]);
  }

  con.color(Colour::LightGrey, Colour::Blue);
  for (int k = 1; k <= kLineMark; ++k) {
    const PageRow& row = page_row(st, k);
    if (row.param_col == 0) continue;
    if (is_state_line(k)) {
      con.locate(k + 5, 38);
      for (int j = 0; j < kChannels; ++j) {
        int16_t v = state_line_value(k, st.par(first + j, row.param_col));
        con.print(word_field(state_line_word(st, row, v), 10));
      }
      // Four words of 10 from column 38 end at column 77; the blanks cover 78 and 79, where a
      // number line has its unit.
      con.print_line("  ");
      continue;
    }
    con.locate(k + 5, 37);
    for (int j = 0; j < kChannels; ++j) {
      con.print(blanks(4));
      con.print_field(6, st.par(first + j, row.param_col));
    }
    std::string_view unit = k <= 7 ? "%." : k <= kLastNumberLine ? "s" : " ";
    con.print_line(" " + std::string(unit));
  }
  con.locate(23, 2);
  con.print(blanks(77));
}

// Rows 11, 12, 14 and 15 of page 2.
void blank_row(Console& con, int row) {
  con.locate(row, 1);
  con.print_line(blanks(79));
}

void draw_page2(Program& p, int first) {
  State& st = p.core.st;
  Console& con = p.con;
  con.color(Colour::LightGreen, Colour::Blue);
  for (int s = 0; s < kSwitchLines; ++s) {
    con.locate(6 + s, 2);
    con.print_line(pick(st, Words{kSwitchLabels[s].german, kSwitchLabels[s].english}));
  }
  blank_row(con, 11);
  blank_row(con, 12);
  con.locate(13, 2);
  con.print_line(st.par_label[kColX]);
  blank_row(con, 14);
  blank_row(con, 15);
  con.locate(16, 2);
  con.print(pick(st, {"Ausgang              "_cp, "output               "_cp}));
  con.print("   I");
  con.locate(17, 23);
  con.print("  II");
  con.locate(18, 2);
  con.print(pick(st, {"Alarm                "_cp, "alarm                "_cp}));
  con.print(pick(st, {" min", " low"}));
  con.locate(19, 23);
  con.print(pick(st, {" max", "high"}));
  con.locate(21, 2);
  con.print(pick(st, {"Fühler"_cp, "sensor"_cp}));
  con.locate(22, 2);
  con.print(pick(st, {"Vergleichsstelle"_cp, "cold junction"_cp}));

  con.color(Colour::LightGrey, Colour::Blue);
  // Counts from 1 where the label loop counts from 0: s = 1 here and s = 0 there both give row 6.
  for (int s = 1; s <= kSwitchLines; ++s) {
    const SwitchRow& sw = switch_row(s);
    con.locate(s + 5, 38);
    for (int j = 0; j < kChannels; ++j) {
      // The two words of a switch are neighbours: sw.base for a clear bit, sw.base + 1 for a set
      // one.
      bool b = bit(st.par(first + j, sw.column), sw.bit);
      con.print(word_field(state_word(st, sw.base + (b ? 1 : 0)), 10));
    }
    con.print_line("  ");
  }

  con.locate(13, 34);
  for (int j = 0; j < kChannels; ++j) {
    con.print(blanks(4));
    con.print_field(6, st.par(first + j, kColX));
  }
  con.print(" %.");

  for (const StatusRow& r : kStatusRows) {
    for (int j = 0; j < kChannels; ++j) {
      con.locate(r.row, 37 + 10 * j);
      bool b = bit(st.par(first + j, r.column), r.bit);
      con.print(word_field(state_word(st, r.clear_word + (b ? 1 : 0)), 10));
    }
  }
  // The cold junction is measured once per module, by its fourth channel.
  con.locate(22, 55);
  const bool cold_junction = cold_junction_error(st.par(first + 3, kColE3));
  con.print(word_field(state_word(st, kColdJunctionWord + (cold_junction ? 1 : 0)), 8));
}

// F9 has gone back to the menu by now; what the last pass drew goes.
void end_view(Program& p) {
  p.con.cls();
  // Without this the next view could find `drawn` still true, and its first pass would not draw.
  p.param_view.drawn = false;
  p.param_view.page = PvPage::configuration;
  p.con.color(Colour::LightGrey, Colour::Blue);
}

}  // namespace

// Also stores the result in p.views.module_first, so each call brings the stored value in line
// with the window's current first channel.
int module_first(Program& p) {
  p.views.module_first = static_cast<int16_t>(module_first_of(p.views.first));
  return p.views.module_first;
}

// Any page but `two` draws page 1, `configuration` included.
void draw_page(Program& p) {
  int first = module_first(p);
  draw_header(p, first);
  if (p.param_view.page == PvPage::two) draw_page2(p, first);
  else draw_page1(p, first);
}

// Has to run before the first pass, because a pass that still finds `running` false after its poll
// ends the view.
void param_view_start(Program& p) {
  Console& con = p.con;
  con.locate(1, 1);
  p.views.step = 4;
  con.cls();
  p.param_view.running = true;
  // The view always opens on page 1: the page switch from page 2 selects it.
  p.param_view.page = PvPage::two;
  page_switch(p);
  con.color(Colour::LightGrey, Colour::Blue);
  con.bind(EventKey::f5, [&p] { page_switch(p); });
  con.bind(EventKey::f6, [&p] { page_forward(p); });
  con.bind(EventKey::f7, [&p] { page_back(p); });
  con.bind(EventKey::up, [&p] { move_up(p); });
  con.bind(EventKey::left, [&p] { move_left(p); });
  con.bind(EventKey::right, [&p] { move_right(p); });
  con.bind(EventKey::down, [&p] { move_down(p); });
  empty_entry(p);
}

// The pass redraws only when more than 8 seconds are over, so waking at exactly 8 would do
// nothing: with key_time 100 the view is due at 108.001.
double param_view_due(Program& p) { return p.views.key_time + kRefreshSeconds + 0.001; }

bool param_view_pass(Program& p) {
  Console& con = p.con;
  con.locate(p.param_view.row, p.param_view.col);
  // Read before the drawing but handled after it, so a key taken by a pass that draws acts on the
  // finished page.
  std::string key = con.inkey();
  if (!p.param_view.drawn) {
    empty_entry(p);
    draw_page(p);
    p.param_view.drawn = true;
    // Taken after the drawing, so the time spent on it does not count toward the 8 seconds.
    p.views.key_time = con.now();
    highlight_field(p);
  } else if (con.now() - p.views.key_time > kRefreshSeconds) {
    // Only marks the page as old; the next pass draws it. This one renews the clock text and the
    // banner, then puts the cursor back on its field.
    p.param_view.drawn = false;
    con.locate(2, 72);
    con.print(left(con.time_text(), 5));
    con.locate(1, 2);
    link_error_banner(p);
    con.locate(p.param_view.row, p.param_view.col);
    empty_entry(p);
  }
  if (!key.empty()) {
    if (key[0] == '\0') {
      two_byte_key(p, key.size() > 1 ? key[1] : '\0');
    } else if (key[0] == '\r') {
      store_entry(p);
    } else {
      typed_key(p, key[0]);
      return false;  // a typed key ends the pass: the next key is read before the bus is polled
    }
  }
  // Passes without a key, with Enter or with a two-byte key get here. `running` is tested after
  // the poll, so the pass in which the view ends still polls once.
  poll_tick(p.core);
  if (p.param_view.running) return false;
  end_view(p);
  return true;
}

}  // namespace tempbus
