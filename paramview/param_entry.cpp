// The parameter view's cursor: which fields it reaches, how it is highlighted,
// how a value is typed or chosen, and how Enter stores it into `par` and marks
// the channel "A" for the poll cycle to write.
#include <string>

#include "paramview/param_entry.h"
#include "paramview/paramview.h"
#include "state/param_fields.h"
#include "platform/numbers.h"
#include "program/program.h"
#include "views/views.h"

namespace tempbus {
namespace {

constexpr double kStoreWait = 0.1;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEscape = 27;

int line_of(const ParamViewState& pv) { return pv.row - 5; }

bool on_page1_state_line(const ParamViewState& pv) { return pv.page != PvPage::two && is_state_line(line_of(pv)); }
bool on_page1_number_line(const ParamViewState& pv) { return pv.page != PvPage::two && is_number_line(line_of(pv)); }

void set_cursor(ParamViewState& pv, int row, int col, int chan) {
  pv.row = static_cast<int16_t>(row);
  pv.col = static_cast<int16_t>(col);
  pv.chan = static_cast<int16_t>(chan);
}

// The common frame of the four cursor moves of the view: the old field drawn
// normal, the cursor moved, the new field highlighted.
template <typename Change>
void move(Program& p, Change change) {
  empty_entry(p);
  views(p).key_time = p.con.now();
  draw_field_normal(p);
  change(param_view(p));
  highlight_field(p);
}

// Writes the stored value into the cursor channel's cell for the cursor line,
// as the console's set.
void store_into_par(const State& st, const ParamViewState& pv, SetService& sets) {
  const ParTable& par = st.par;
  const int ch = pv.chan;
  const int16_t v = pv.store_value;
  const auto store = [&](int col, int16_t value) { sets.submit(SetRequest{SetOrigin::console, "", ch, col, double(value)}); };
  if (pv.page == PvPage::two) {
    const SwitchRow& sw = switch_row(line_of(pv));
    store(sw.column, with_bit(par(ch, sw.column), sw.bit, v != 0));
  } else {
    const int k = line_of(pv);
    const int col = page_row(st, k).param_col;
    if (k == kLineK6 || k == kLineK5) store(col, with_bit(par(ch, col), 3, v != 0));
    else if (k == kLineK3) store(col, k3_code(v));
    else store(col, v);  // number lines; K2 is replaced as a whole
  }
}

}  // namespace

void compute_field_text(Program& p) {
  State& st = p.core.st;
  ParamViewState& pv = param_view(p);
  const int ch = pv.chan;
  if (pv.page == PvPage::two) {
    const SwitchRow& sw = switch_row(line_of(pv));
    pv.field_text = state_word(st, sw.base + (bit(st.par(ch, sw.column), sw.bit) ? 1 : 0));
    return;
  }
  const int k = line_of(pv);
  const PageRow& row = page_row(st, k);
  const int16_t v = state_line_value(k, st.par(ch, row.param_col));
  pv.select_count = v;
  if (is_number_line(k)) pv.field_text = right(blanks(10) + number_text(v), 8);
  else pv.field_text = state_line_word(st, row, v);
}

void highlight_field(Program& p) {
  ParamViewState& pv = param_view(p);
  compute_field_text(p);
  p.con.locate(pv.row, pv.col);
  p.con.color(Colour::DarkGrey, Colour::LightGrey);
  p.con.print(pv.field_text);
  p.con.color(Colour::LightGrey, Colour::Blue);
}

void draw_field_normal(Program& p) {
  ParamViewState& pv = param_view(p);
  p.con.locate(pv.row, pv.col);
  p.con.color(Colour::LightGrey, Colour::Blue);
  p.con.print(pv.field_text);
}

void empty_entry(Program& p) { param_view(p).entry_text.clear(); }

void move_up(Program& p) {
  if (param_view(p).page == PvPage::configuration) return name_move_up(p);
  move(p, [](ParamViewState& pv) {
    if (pv.row <= kFirstRow + 1) pv.row = kFirstRow;
    else if (pv.page != PvPage::two && pv.row == kLineK2 + 5) pv.row = kLastNumberLine + 5;  // over row 16
    else --pv.row;
  });
}

void move_down(Program& p) {
  if (param_view(p).page == PvPage::configuration) return name_move_down(p);
  move(p, [](ParamViewState& pv) {
    const int last_row = pv.page == PvPage::two ? kSwitchLines + 5 : kLineK3 + 5;
    if (pv.row >= last_row) pv.row = kFirstRow;
    else if (pv.page != PvPage::two && pv.row == kLastNumberLine + 5) pv.row = kLineK2 + 5;  // over row 16
    else ++pv.row;
  });
}

void move_left(Program& p) {
  const int first = module_first(p);
  move(p, [first](ParamViewState& pv) {
    if (pv.col <= kFirstFieldCol) set_cursor(pv, pv.row, kLastFieldCol, first + 3);
    else set_cursor(pv, pv.row, pv.col - 10, pv.chan - 1);
  });
}

void move_right(Program& p) {
  const int first = module_first(p);
  move(p, [first](ParamViewState& pv) {
    if (pv.col >= kLastFieldCol) set_cursor(pv, pv.row, kFirstFieldCol, first);
    else set_cursor(pv, pv.row, pv.col + 10, pv.chan + 1);
  });
}

void page_switch(Program& p) {
  ParamViewState& pv = param_view(p);
  set_cursor(pv, kFirstRow, kFirstFieldCol, module_first(p));
  pv.page = pv.page == PvPage::two ? PvPage::one : PvPage::two;
  p.con.cls();
  pv.drawn = false;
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
  views(p).key_time = p.con.now();
}

void typed_key(Program& p, char key) {
  State& st = p.core.st;
  ParamViewState& pv = param_view(p);
  p.con.color(Colour::DarkGrey, Colour::LightGrey);
  if (pv.page == PvPage::two) {
    // A switch toggles between its two words, whatever the key.
    pv.select_count = static_cast<int16_t>((pv.select_count + 1) & 1);
    pv.entry_text = state_word(st, switch_row(line_of(pv)).base + pv.select_count);
  } else if (on_page1_state_line(pv)) {
    // A state line steps to its next word, whatever the key.
    const PageRow& row = page_row(st, line_of(pv));
    // A code below the line's words (a negative K3) starts again at the first.
    pv.select_count = static_cast<int16_t>(pv.select_count + 1);
    if (pv.select_count > row.max_value || pv.select_count < row.min_value) pv.select_count = row.min_value;
    pv.entry_text = state_word(st, row.text_base + pv.select_count);
  } else if (on_page1_number_line(pv)) {
    const auto code = static_cast<uint8_t>(key);
    if (code == kEscape) {
      // Esc abandons the entry: the field shows the stored value again.
      empty_entry(p);
      p.con.color(Colour::LightGrey, Colour::Blue);
      highlight_field(p);
      return;
    }
    if (code == kBackspace) {
      if (!pv.entry_text.empty()) pv.entry_text.pop_back();
    } else if (code >= 32 && code != 127) {
      pv.entry_text += key;  // other control characters are not entered
    }
  }
  p.con.locate(pv.row, pv.col);
  p.con.print(right(blanks(9) + pv.entry_text, 8));
  p.con.color(Colour::LightGrey, Colour::Blue);
}

void store_entry(Program& p) {
  State& st = p.core.st;
  ParamViewState& pv = param_view(p);
  if (pv.entry_text.empty()) {
    move_down(p);
    return;
  }
  if (pv.page == PvPage::two || on_page1_state_line(pv)) pv.store_value = pv.select_count;
  else pv.store_value = limited_entry(text_value(pv.entry_text), page_row(st, line_of(pv)));
  // Without a received parameter set the channel takes no value.
  if (has_parameter_set(st.par, pv.chan)) {
    store_into_par(st, pv, p.core.sets);
  }
  highlight_field(p);  // computes the field from what the table now holds
  draw_field_normal(p);
  p.con.wait(kStoreWait);
  move_down(p);
  empty_entry(p);
  pv.store_value = 0;
}

}  // namespace tempbus
