// The parameter view's cursor: which fields it reaches, how it is highlighted,
// how a value is typed or chosen, and how Enter stores it into `par` and marks
// the channel "A" for the poll cycle to write.
#include <string>

#include "paramview/param_entry.h"
#include "state/param_fields.h"
#include "platform/numbers.h"
#include "program/program.h"

namespace tempbus {
namespace {

constexpr double kStoreWait = 0.1;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEscape = 27;

int line_of(const ScreenState& sc) { return sc.pv_row - 5; }

bool on_page1_state_line(const ScreenState& sc) { return sc.pv_page != PvPage::two && is_state_line(line_of(sc)); }
bool on_page1_number_line(const ScreenState& sc) { return sc.pv_page != PvPage::two && is_number_line(line_of(sc)); }

void set_cursor(ScreenState& sc, int row, int col, int chan) {
  sc.pv_row = static_cast<int16_t>(row);
  sc.pv_col = static_cast<int16_t>(col);
  sc.pv_chan = static_cast<int16_t>(chan);
}

// The common frame of the four cursor moves of the view: the old field drawn
// normal, the cursor moved, the new field highlighted.
template <typename Change>
void move(Program& p, Change change) {
  empty_entry(p);
  p.screen.key_time = p.con.now();
  draw_field_normal(p);
  change(p.screen);
  highlight_field(p);
}

// Writes the stored value into the cursor channel's cell for the cursor line,
// as the console's set.
void store_into_par(const State& st, const ScreenState& sc, SetService& sets) {
  const ParTable& par = st.par;
  const int ch = sc.pv_chan;
  const int16_t v = sc.store_value;
  const auto store = [&](int col, int16_t value) { sets.submit(SetRequest{SetOrigin::console, "", ch, col, double(value)}); };
  if (sc.pv_page == PvPage::two) {
    const SwitchRow& sw = switch_row(line_of(sc));
    store(sw.column, with_bit(par(ch, sw.column), sw.bit, v != 0));
  } else {
    const int k = line_of(sc);
    const int col = page_row(st, k).param_col;
    if (k == kLineK6 || k == kLineK5) store(col, with_bit(par(ch, col), 3, v != 0));
    else if (k == kLineK3) store(col, k3_code(v));
    else store(col, v);  // number lines; K2 is replaced as a whole
  }
}

}  // namespace

void compute_field_text(Program& p) {
  State& st = p.st;
  ScreenState& sc = p.screen;
  const int ch = sc.pv_chan;
  if (sc.pv_page == PvPage::two) {
    const SwitchRow& sw = switch_row(line_of(sc));
    sc.field_text = state_word(st, sw.base + (bit(st.par(ch, sw.column), sw.bit) ? 1 : 0));
    return;
  }
  const int k = line_of(sc);
  const PageRow& row = page_row(st, k);
  const int16_t v = state_line_value(k, st.par(ch, row.param_col));
  sc.select_count = v;
  if (is_number_line(k)) sc.field_text = right(blanks(10) + number_text(v), 8);
  else sc.field_text = state_line_word(st, row, v);
}

void highlight_field(Program& p) {
  compute_field_text(p);
  p.con.locate(p.screen.pv_row, p.screen.pv_col);
  p.con.color(Colour::DarkGrey, Colour::LightGrey);
  p.con.print(p.screen.field_text);
  p.con.color(Colour::LightGrey, Colour::Blue);
}

void draw_field_normal(Program& p) {
  p.con.locate(p.screen.pv_row, p.screen.pv_col);
  p.con.color(Colour::LightGrey, Colour::Blue);
  p.con.print(p.screen.field_text);
}

void empty_entry(Program& p) { p.screen.entry_text.clear(); }

void move_up(Program& p) {
  if (p.screen.pv_page == PvPage::configuration) return name_move_up(p);
  move(p, [](ScreenState& sc) {
    if (sc.pv_row <= kFirstRow + 1) sc.pv_row = kFirstRow;
    else if (sc.pv_page != PvPage::two && sc.pv_row == kLineK2 + 5) sc.pv_row = kLastNumberLine + 5;  // over row 16
    else --sc.pv_row;
  });
}

void move_down(Program& p) {
  if (p.screen.pv_page == PvPage::configuration) return name_move_down(p);
  move(p, [](ScreenState& sc) {
    const int last_row = sc.pv_page == PvPage::two ? kSwitchLines + 5 : kLineK3 + 5;
    if (sc.pv_row >= last_row) sc.pv_row = kFirstRow;
    else if (sc.pv_page != PvPage::two && sc.pv_row == kLastNumberLine + 5) sc.pv_row = kLineK2 + 5;  // over row 16
    else ++sc.pv_row;
  });
}

void move_left(Program& p) {
  const int first = module_first(p);
  move(p, [first](ScreenState& sc) {
    if (sc.pv_col <= kFirstFieldCol) set_cursor(sc, sc.pv_row, kLastFieldCol, first + 3);
    else set_cursor(sc, sc.pv_row, sc.pv_col - 10, sc.pv_chan - 1);
  });
}

void move_right(Program& p) {
  const int first = module_first(p);
  move(p, [first](ScreenState& sc) {
    if (sc.pv_col >= kLastFieldCol) set_cursor(sc, sc.pv_row, kFirstFieldCol, first);
    else set_cursor(sc, sc.pv_row, sc.pv_col + 10, sc.pv_chan + 1);
  });
}

void page_switch(Program& p) {
  set_cursor(p.screen, kFirstRow, kFirstFieldCol, module_first(p));
  p.screen.pv_page = p.screen.pv_page == PvPage::two ? PvPage::one : PvPage::two;
  p.con.cls();
  p.screen.page_drawn = false;
}

void two_byte_key(Program& p, char scan) {
  switch (scan) {
    case kScanUp: move_up(p); break;
    case kScanLeft: move_left(p); break;
    case kScanRight: move_right(p); break;
    case kScanDown: move_down(p); break;
    default: break;  // a key without a task in this view
  }
  highlight_field(p);
  p.screen.key_time = p.con.now();
}

void typed_key(Program& p, char key) {
  State& st = p.st;
  ScreenState& sc = p.screen;
  p.con.color(Colour::DarkGrey, Colour::LightGrey);
  if (sc.pv_page == PvPage::two) {
    // A switch toggles between its two words, whatever the key.
    sc.select_count = static_cast<int16_t>((sc.select_count + 1) & 1);
    sc.entry_text = state_word(st, switch_row(line_of(sc)).base + sc.select_count);
  } else if (on_page1_state_line(sc)) {
    // A state line steps to its next word, whatever the key.
    const PageRow& row = page_row(st, line_of(sc));
    // A code below the line's words (a negative K3) starts again at the first.
    sc.select_count = static_cast<int16_t>(sc.select_count + 1);
    if (sc.select_count > row.max_value || sc.select_count < row.min_value) sc.select_count = row.min_value;
    sc.entry_text = state_word(st, row.text_base + sc.select_count);
  } else if (on_page1_number_line(sc)) {
    const auto code = static_cast<uint8_t>(key);
    if (code == kEscape) {
      // Esc abandons the entry: the field shows the stored value again.
      empty_entry(p);
      p.con.color(Colour::LightGrey, Colour::Blue);
      highlight_field(p);
      return;
    }
    if (code == kBackspace) {
      if (!sc.entry_text.empty()) sc.entry_text.pop_back();
    } else if (code >= 32 && code != 127) {
      sc.entry_text += key;  // other control characters are not entered
    }
  }
  p.con.locate(sc.pv_row, sc.pv_col);
  p.con.print(right(blanks(9) + sc.entry_text, 8));
  p.con.color(Colour::LightGrey, Colour::Blue);
}

void store_entry(Program& p) {
  State& st = p.st;
  ScreenState& sc = p.screen;
  if (sc.entry_text.empty()) {
    move_down(p);
    return;
  }
  if (sc.pv_page == PvPage::two || on_page1_state_line(sc)) sc.store_value = sc.select_count;
  else sc.store_value = limited_entry(text_value(sc.entry_text), page_row(st, line_of(sc)));
  // Without a received parameter set the channel takes no value.
  if (has_parameter_set(st.par, sc.pv_chan)) {
    store_into_par(st, sc, p.sets);
  }
  highlight_field(p);  // computes the field from what the table now holds
  draw_field_normal(p);
  p.con.wait(kStoreWait);
  move_down(p);
  empty_entry(p);
  sc.store_value = 0;
}

}  // namespace tempbus
