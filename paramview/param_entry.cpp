// The parameter view's cursor: which fields it reaches, how it is highlighted,
// how a value is typed or chosen, and how Enter stores it into `par` and marks
// the channel "A" for the poll cycle to write.
#include <string>

#include "paramview/param_entry.h"
#include "state/param_fields.h"
#include "platform/numbers.h"
#include "program/program.h"
#include "state/edit.h"

namespace tempbus {
namespace {

constexpr double kStoreWait = 0.1;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEscape = 27;

int line_of(const State& st) { return st.pv_row - 5; }

bool on_page1_state_line(const State& st) { return st.pv_page != PvPage::two && is_state_line(line_of(st)); }
bool on_page1_number_line(const State& st) { return st.pv_page != PvPage::two && is_number_line(line_of(st)); }

void set_cursor(State& st, int row, int col, int chan) {
  st.pv_row = static_cast<int16_t>(row);
  st.pv_col = static_cast<int16_t>(col);
  st.pv_chan = static_cast<int16_t>(chan);
}

// The common frame of the four cursor moves of the view: the old field drawn
// normal, the cursor moved, the new field highlighted.
template <typename Change>
void move(Program& p, Change change) {
  empty_entry(p);
  p.st.key_time = p.con.now();
  draw_field_normal(p);
  change(p.st);
  highlight_field(p);
}

// Writes the stored value into the cursor channel's cell for the cursor line.
void store_into_par(State& st) {
  ParTable& par = st.par;
  const int ch = st.pv_chan;
  const int16_t v = st.store_value;
  if (st.pv_page == PvPage::two) {
    const SwitchRow& sw = switch_row(line_of(st));
    store_edit(par, ch, sw.column, with_bit(par(ch, sw.column), sw.bit, v != 0));
  } else {
    const int k = line_of(st);
    const int col = page_row(st, k).param_col;
    if (k == kLineK6 || k == kLineK5) store_edit(par, ch, col, with_bit(par(ch, col), 3, v != 0));
    else if (k == kLineK3) store_edit(par, ch, col, k3_code(v));
    else store_edit(par, ch, col, v);  // number lines; K2 is replaced as a whole
  }
}

}  // namespace

void compute_field_text(Program& p) {
  State& st = p.st;
  const int ch = st.pv_chan;
  if (st.pv_page == PvPage::two) {
    const SwitchRow& sw = switch_row(line_of(st));
    st.field_text = state_word(st, sw.base + (bit(st.par(ch, sw.column), sw.bit) ? 1 : 0));
    return;
  }
  const int k = line_of(st);
  const PageRow& row = page_row(st, k);
  const int16_t v = state_line_value(k, st.par(ch, row.param_col));
  st.select_count = v;
  if (is_number_line(k)) st.field_text = right(blanks(10) + number_text(v), 8);
  else st.field_text = state_line_word(st, row, v);
}

void highlight_field(Program& p) {
  compute_field_text(p);
  p.con.locate(p.st.pv_row, p.st.pv_col);
  p.con.color(Colour::DarkGrey, Colour::LightGrey);
  p.con.print(p.st.field_text);
  p.con.color(Colour::LightGrey, Colour::Blue);
}

void draw_field_normal(Program& p) {
  p.con.locate(p.st.pv_row, p.st.pv_col);
  p.con.color(Colour::LightGrey, Colour::Blue);
  p.con.print(p.st.field_text);
}

void empty_entry(Program& p) { p.st.entry_text.clear(); }

void move_up(Program& p) {
  if (p.st.pv_page == PvPage::configuration) return name_move_up(p);
  move(p, [](State& st) {
    if (st.pv_row <= kFirstRow + 1) st.pv_row = kFirstRow;
    else if (st.pv_page != PvPage::two && st.pv_row == kLineK2 + 5) st.pv_row = kLastNumberLine + 5;  // over row 16
    else --st.pv_row;
  });
}

void move_down(Program& p) {
  if (p.st.pv_page == PvPage::configuration) return name_move_down(p);
  move(p, [](State& st) {
    const int last_row = st.pv_page == PvPage::two ? kSwitchLines + 5 : kLineK3 + 5;
    if (st.pv_row >= last_row) st.pv_row = kFirstRow;
    else if (st.pv_page != PvPage::two && st.pv_row == kLastNumberLine + 5) st.pv_row = kLineK2 + 5;  // over row 16
    else ++st.pv_row;
  });
}

void move_left(Program& p) {
  const int first = module_first(p);
  move(p, [first](State& st) {
    if (st.pv_col <= kFirstFieldCol) set_cursor(st, st.pv_row, kLastFieldCol, first + 3);
    else set_cursor(st, st.pv_row, st.pv_col - 10, st.pv_chan - 1);
  });
}

void move_right(Program& p) {
  const int first = module_first(p);
  move(p, [first](State& st) {
    if (st.pv_col >= kLastFieldCol) set_cursor(st, st.pv_row, kFirstFieldCol, first);
    else set_cursor(st, st.pv_row, st.pv_col + 10, st.pv_chan + 1);
  });
}

void page_switch(Program& p) {
  State& st = p.st;
  set_cursor(st, kFirstRow, kFirstFieldCol, module_first(p));
  st.pv_page = st.pv_page == PvPage::two ? PvPage::one : PvPage::two;
  p.con.cls();
  st.page_drawn = false;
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
  p.st.key_time = p.con.now();
}

void typed_key(Program& p, char key) {
  State& st = p.st;
  p.con.color(Colour::DarkGrey, Colour::LightGrey);
  if (st.pv_page == PvPage::two) {
    // A switch toggles between its two words, whatever the key.
    st.select_count = static_cast<int16_t>((st.select_count + 1) & 1);
    st.entry_text = state_word(st, switch_row(line_of(st)).base + st.select_count);
  } else if (on_page1_state_line(st)) {
    // A state line steps to its next word, whatever the key.
    const PageRow& row = page_row(st, line_of(st));
    // A code below the line's words (a negative K3) starts again at the first.
    st.select_count = static_cast<int16_t>(st.select_count + 1);
    if (st.select_count > row.max_value || st.select_count < row.min_value) st.select_count = row.min_value;
    st.entry_text = state_word(st, row.text_base + st.select_count);
  } else if (on_page1_number_line(st)) {
    const auto code = static_cast<uint8_t>(key);
    if (code == kEscape) {
      // Esc abandons the entry: the field shows the stored value again.
      empty_entry(p);
      p.con.color(Colour::LightGrey, Colour::Blue);
      highlight_field(p);
      return;
    }
    if (code == kBackspace) {
      if (!st.entry_text.empty()) st.entry_text.pop_back();
    } else if (code >= 32 && code != 127) {
      st.entry_text += key;  // other control characters are not entered
    }
  }
  p.con.locate(st.pv_row, st.pv_col);
  p.con.print(right(blanks(9) + st.entry_text, 8));
  p.con.color(Colour::LightGrey, Colour::Blue);
}

void store_entry(Program& p) {
  State& st = p.st;
  if (st.entry_text.empty()) {
    move_down(p);
    return;
  }
  if (st.pv_page == PvPage::two || on_page1_state_line(st)) st.store_value = st.select_count;
  else st.store_value = limited_entry(text_value(st.entry_text), page_row(st, line_of(st)));
  // Without a received parameter set the channel takes no value.
  if (has_parameter_set(st.par, st.pv_chan)) store_into_par(st);
  highlight_field(p);  // computes the field from what the table now holds
  draw_field_normal(p);
  p.con.wait(kStoreWait);
  move_down(p);
  empty_entry(p);
  st.store_value = 0;
}

}  // namespace tempbus
