// The parameter change box in the array view's bottom right corner: channel,
// parameter code and value are typed into three fixed-width fields, one key
// per pass, and the value is stored in the table with the mark "A" so that the
// poll cycle writes the channel's parameter set.
#include <string>
#include <string_view>

#include "platform/cp437.h"
#include "platform/numbers.h"
#include "program/program.h"
#include "views/views.h"

namespace tempbus {

ChangeBoxState& change_box(Program& p) { return p.parts.get<ChangeBoxState>(); }

namespace {

constexpr int kBoxCol = 61;
constexpr int kFieldCol = 64;
constexpr int kFieldRow = 20;  // channel field; the code and value fields follow below
constexpr int kFirstCode = 3;  // K0
constexpr int kLastCode = kColW;
constexpr int16_t kMaxValue = 4095;

enum Stage : int16_t { kChannel = 0, kCode = 1, kValue = 2 };

struct BoxTexts {
  std::string_view caption, channel, code, value, hint;
};
constexpr BoxTexts kGerman{"Parameter ändern:"_cp, " Rxx     Regelkr ", "  xx     Param.  ",
                           "  xxxx   Wert    ", "Ta.0-9,K,H,G,<CR>"};
constexpr BoxTexts kEnglish{"change parameter:", " Rxx     channel ", "  xx     param.  ",
                            "  xxxx   value   ", "use 0-9,K,H,G<CR>"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The keys the code field takes; letters become capitals.
bool code_key(char c, char& taken) {
  switch (c) {
    case 'K': case 'k': case 'H': case 'h': case 'G': case 'g':
    case 'L': case 'l': case 'W': case 'w': case 'P': case 'p':
      taken = static_cast<char>(c & ~0x20);
      return true;
    case '-': case '+': case ' ':
      taken = c;
      return true;
    default:
      return false;
  }
}

// A field is a shift register: the new character enters at the right and the
// oldest falls out at the left.
void shift_in(std::string& entry, char c, std::size_t width) { entry = right(entry + c, width); }

std::string empty_field(int16_t stage) {
  switch (stage) {
    case kChannel: return "00";
    case kCode: return "  ";
    default: return "0000";
  }
}

// The `par` column whose label carries `code` (characters 25 and 26), or 0.
int code_column(const State& st, const std::string& code) {
  for (int col = kFirstCode; col <= kLastCode; ++col) {
    const std::string& label = st.par_label[col];
    if (label.size() >= 26 && label.compare(24, 2, code) == 0) return col;
  }
  return 0;
}

void show_field(Program& p) {
  p.con.locate(kFieldRow + change_box(p).stage, kFieldCol);
  p.con.color(Colour::DarkGrey, Colour::LightGrey);
  p.con.print(change_box(p).entry);
  p.con.color(Colour::LightGrey, Colour::Blue);
  views(p).key_time = p.con.now();
}

// A key that ends a field or that no field takes: an untouched field shows
// its empty form again; typed characters stay as they are.
void other_key(Program& p) {
  if (change_box(p).typed) return;
  change_box(p).entry = empty_field(change_box(p).stage);
  show_field(p);
}

void store_value(Program& p) {
  const double v = text_value(change_box(p).entry);
  const int16_t value = v >= 1 && v <= kMaxValue ? to_int16(v) : int16_t{0};
  p.core.sets.submit(
      SetRequest{SetOrigin::console, "", change_box(p).channel, change_box(p).column, static_cast<double>(value)});
  views(p).drawn = false;
  views(p).key_time = p.con.now();
  change_box(p).stage = kChannel;
  change_box(p).typed = false;
}

void accept_code(Program& p) {
  State& st = p.core.st;
  std::string code = change_box(p).entry;
  if (code.size() < 2) code.insert(0, 2 - code.size(), ' ');
  if (int col = code_column(st, code); col != 0) {
    change_box(p).column = static_cast<int16_t>(col);
    change_box(p).stage = kValue;
    change_box(p).typed = false;
  } else {
    change_box(p).entry = "  ";
  }
  views(p).key_time = p.con.now();
  other_key(p);
}

void accept_channel(Program& p) {
  const double ch = text_value(change_box(p).entry);
  if (ch >= 1 && ch <= kMaxChannels) {
    change_box(p).channel = to_int16(ch);
    change_box(p).stage = kCode;
    change_box(p).typed = false;
  } else {
    change_box(p).entry = "00";
  }
  views(p).key_time = p.con.now();
  other_key(p);
}

}  // namespace

void change_box_frame(Program& p) {
  Console& con = p.con;
  const BoxTexts& t = in_english(p.core.st) ? kEnglish : kGerman;
  con.color(Colour::LightGrey, Colour::Blue);
  con.locate(18, kBoxCol);
  con.print("╔═════════════════╗"_cp);
  con.locate(19, kBoxCol);
  con.print("║"_cp);
  con.color(Colour::LightGreen);
  con.print(t.caption);
  con.color(Colour::LightGrey);
  con.print("║"_cp);
  for (int row = 20; row <= 23; ++row) {
    con.locate(row, kBoxCol);
    con.print("║                 ║"_cp);
  }
  // Row 24 is the last text row: no line end, or the screen would scroll.
  con.locate(24, kBoxCol);
  con.print("╚═════════════════╝"_cp);
  const std::string_view lines[] = {t.channel, t.code, t.value, t.hint};
  for (int i = 0; i < 4; ++i) {
    con.locate(20 + i, kBoxCol + 1);
    con.print(lines[i]);
  }
}

namespace {

// The fields as the entry in progress showed them, drawn again into a fresh frame.
void show_entry_again(Program& p) {
  State& st = p.core.st;
  p.con.color(Colour::DarkGrey, Colour::LightGrey);
  if (change_box(p).stage > kChannel) {
    p.con.locate(kFieldRow, kFieldCol);
    p.con.print(right("0" + std::to_string(change_box(p).channel), 2));
  }
  if (change_box(p).stage > kCode) {
    p.con.locate(kFieldRow + kCode, kFieldCol);
    p.con.print(left(std::string_view(st.par_label[change_box(p).column]).substr(24), 2));
  }
  p.con.locate(kFieldRow + change_box(p).stage, kFieldCol);
  p.con.print(change_box(p).typed ? change_box(p).entry : empty_field(change_box(p).stage));
  p.con.color(Colour::LightGrey, Colour::Blue);
}

}  // namespace

void change_box_reset(Program& p) {
  // A redraw the poll cycle asked for shows new values; it must not take the
  // half-typed edit of another channel with it.
  const bool keep = views(p).reread_redraw && (change_box(p).stage != kChannel || change_box(p).typed);
  views(p).reread_redraw = false;
  if (keep) {
    show_entry_again(p);
    return;
  }
  change_box(p).typed = false;
  change_box(p).stage = kChannel;
}

void change_box_key(Program& p) {
  if (!change_box(p).typed && change_box(p).stage == kChannel) change_box(p).entry = "00";
  const std::string key = p.con.inkey();
  if (key.empty()) return;
  // An extended key becomes character 0, which no field takes.
  const char c = key[0];
  char taken = 0;
  if ((change_box(p).stage == kChannel || change_box(p).stage == kCode) && is_digit(c)) {
    shift_in(change_box(p).entry, c, 2);
  } else if (change_box(p).stage == kCode && code_key(c, taken)) {
    shift_in(change_box(p).entry, taken, 2);
  } else if (change_box(p).stage == kValue && is_digit(c)) {
    shift_in(change_box(p).entry, c, 4);
  } else if (c == '\r') {
    switch (change_box(p).stage) {
      case kValue: store_value(p); return;
      case kCode: accept_code(p); return;
      default: accept_channel(p); return;
    }
  } else {
    other_key(p);
    return;
  }
  change_box(p).typed = true;
  show_field(p);
}

}  // namespace tempbus
