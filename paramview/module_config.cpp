// The module configuration: the channels of up to four modules with their
// numbers, where each channel gets a name of up to 8 characters. It runs its
// own loop inside the F8 key action, without polling the bus, until F9.
#include <string>
#include <string_view>

#include "paramview/param_entry.h"
#include "paramview/paramview.h"
#include "platform/cp437.h"
#include "platform/numbers.h"
#include "program/program.h"

namespace tempbus {

ModuleConfigState& module_config(Program& p) { return p.parts.get<ModuleConfigState>(); }

namespace {

constexpr int kNameCol = 45;
constexpr int kNameWidth = static_cast<int>(kNameLength);
constexpr int kGroupChannels = 16;  // four modules
constexpr int kLastGroup = 7;
constexpr double kStoreWait = 0.1;
constexpr double kTypedWait = 0.5;

int group_first(const ModuleConfigState& mc) { return kGroupChannels * mc.group + 1; }

void print_name(Program& p, Colour fg, Colour bg) {
  State& st = p.core.st;
  ParamViewState& pv = param_view(p);
  p.con.locate(pv.row, kNameCol);
  p.con.color(fg, bg);
  p.con.print(right(blanks(9) + st.chan_name[pv.chan], kNameWidth));
}

void draw_screen(Program& p) {
  State& st = p.core.st;
  Console& con = p.con;
  con.color(Colour::LightGrey, Colour::Blue);
  con.set_label(6, in_english(st) ? "chan +"_cp : " nr +"_cp);
  con.set_label(9, in_english(st) ? "break"_cp : "zurück"_cp);
  con.softkeys_show();
  const int g = module_config(p).group;
  for (int m = 0; m < 4; ++m) {
    const int first = kGroupChannels * g + 4 * m + 1;
    if (first > st.last_chan) break;
    con.locate(6 * m + 1, 1);
    con.print(in_english(st) ? "     controller modul :"_cp : "     Regelmodul       :"_cp);
    con.print_number(4 * g + m + 1);
    con.print_line();
    for (int i = 0; i < 4; ++i) {
      const int row = 6 * m + 2 + i;
      con.locate(row, 1);
      con.print(in_english(st) ? "               channel:  "_cp : "            Regelkreis:  "_cp);
      con.print_field(5, st.par(first + i, kColAddress));
      con.locate(row, 39);
      con.print("name: " + st.chan_name[first + i]);
    }
  }
}

void set_name_cursor(ParamViewState& pv, int row, int chan) {
  pv.row = static_cast<int16_t>(row);
  pv.col = kNameCol;
  pv.chan = static_cast<int16_t>(chan);
}

void next_group(Program& p) {
  State& st = p.core.st;
  p.con.cls();
  p.con.color(Colour::LightGrey, Colour::Blue);
  empty_entry(p);
  ModuleConfigState& mc = module_config(p);
  mc.group = static_cast<int16_t>(mc.group + 1);
  if (mc.group > kLastGroup || group_first(mc) > st.last_chan) mc.group = 0;
  set_name_cursor(param_view(p), 2, group_first(mc));
  draw_screen(p);
  highlight_name(p);
}

// Enter: a typed name is stored right-aligned in 8 characters (its last 8), and
// the channel counts as not read, so the poll cycle fetches its parameter set
// again; then, typed or not, the cursor moves down. A cursor key pressed during
// the short wait moves the cursor on, so the renamed channel is taken before it.
void store_name(Program& p) {
  State& st = p.core.st;
  ParamViewState& pv = param_view(p);
  if (!pv.entry_text.empty()) {
    const int renamed = pv.chan;
    st.chan_name[renamed] = table_name(pv.entry_text);
    p.con.wait(kStoreWait);
    st.par(renamed, kColG4) = 0;
    st.par(renamed, kColMark) = kMarkNone;
    empty_entry(p);
  }
  highlight_name(p);
  draw_name_normal(p);
  name_move_down(p);
  empty_entry(p);
}

// Control characters would break the name's record in the parameter file (a
// line feed splits it); they are not part of any name.
bool name_character(uint8_t c) { return c >= 32 && c != 127; }

void typed_name_key(Program& p, char key) {
  ParamViewState& pv = param_view(p);
  p.con.color(Colour::DarkGrey, Colour::LightGrey);
  pv.entry_text += key;
  p.con.locate(pv.row, kNameCol);
  p.con.print(right(blanks(kNameWidth) + pv.entry_text, kNameWidth));
  p.con.wait(kTypedWait);
  p.con.color(Colour::LightGrey, Colour::Blue);
}

// F9 has gone back to the menu by now.
void end_screen(Program& p) { p.con.color(Colour::LightGrey, Colour::Blue); }

}  // namespace

void highlight_name(Program& p) {
  print_name(p, Colour::DarkGrey, Colour::LightGrey);
  p.con.color(Colour::LightGrey, Colour::Blue);
}

void draw_name_normal(Program& p) { print_name(p, Colour::LightGrey, Colour::Blue); }

// Moves the highlighted name: the entry is dropped, the old name drawn plain,
// `place` sets the new cursor, the new name is highlighted.
namespace {
template <typename Place>
void move_name(Program& p, Place&& place) {
  empty_entry(p);
  draw_name_normal(p);
  place(p, param_view(p).row);
  highlight_name(p);
}
}  // namespace

void name_move_down(Program& p) {
  move_name(p, [](Program& q, int r) {
    ParamViewState& pv = param_view(q);
    if (pv.chan >= q.core.st.last_chan || r >= 23) set_name_cursor(pv, 2, group_first(module_config(q)));
    else if (r == 5 || r == 11 || r == 17) set_name_cursor(pv, r + 3, pv.chan + 1);  // over the next module line
    else set_name_cursor(pv, r + 1, pv.chan + 1);
  });
}

void name_move_up(Program& p) {
  move_name(p, [](Program& q, int r) {
    ParamViewState& pv = param_view(q);
    if (r <= 2) set_name_cursor(pv, 2, group_first(module_config(q)));
    else if (r == 8 || r == 14 || r == 20) set_name_cursor(pv, r - 3, pv.chan - 1);
    else set_name_cursor(pv, r - 1, pv.chan - 1);
  });
}

void module_configuration_start(Program& p) {
  Console& con = p.con;
  con.cls();
  con.color(Colour::LightGrey, Colour::Blue);
  module_config(p).active = true;
  param_view(p).page = PvPage::configuration;
  con.softkeys_hide();
  for (int k : {1, 2, 3, 4, 5, 7, 8, 10}) {
    con.set_label(k, "");
    con.disable(fkey_event(k));
  }
  con.disable(EventKey::left);
  con.disable(EventKey::right);
  for (EventKey k : {EventKey::f6, EventKey::f9, EventKey::up, EventKey::down}) con.enable(k);

  module_config(p).group = 0;
  set_name_cursor(param_view(p), 2, 1);
  draw_screen(p);
  con.bind(EventKey::f6, [&p] { next_group(p); });
  con.bind(EventKey::up, [&p] { move_up(p); });
  con.bind(EventKey::down, [&p] { move_down(p); });
  highlight_name(p);
  empty_entry(p);
}

bool module_configuration_pass(Program& p) {
  Console& con = p.con;
  std::string key = con.inkey();
  if (!key.empty() && key[0] == '\0') {
    if (key.size() > 1 && key[1] == kScanUp) move_up(p);
    else if (key.size() > 1 && key[1] == kScanDown) move_down(p);
    key.clear();
  } else if (!key.empty() && !name_character(static_cast<uint8_t>(key[0])) && key[0] != '\r') {
    key.clear();
  }
  if (key.empty()) {
    if (module_config(p).active) return false;
    end_screen(p);
    return true;
  }
  if (key[0] == '\r') store_name(p);
  else typed_name_key(p, key[0]);
  return false;
}

}  // namespace tempbus
