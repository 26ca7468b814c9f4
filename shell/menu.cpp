// The SELECT JOB menu, the soft-key assignment of each state, the view entry
// handlers, back and stop.
#include <span>
#include <string_view>

#include "console/numbers.h"
#include "files/files.h"
#include "paramview/paramview.h"
#include "platform/cp437.h"
#include "shell/program.h"
#include "shell/shell.h"
#include "views/views.h"

namespace tempbus {
namespace {

struct SoftKey {
  int key;
  std::string_view german;
  std::string_view english;
};

constexpr SoftKey kMenuKeys[] = {
    {1, "zeile"_cp, " line"_cp},   {2, " feld"_cp, "array"_cp},   {3, "param"_cp, "param"_cp},
    {4, "bargr"_cp, "bargr"_cp},   {6, "rd fil"_cp, "rd fil"_cp}, {7, "wr fil"_cp, "wr fil"_cp},
    {8, "konfig"_cp, "config"_cp}, {10, "stopp"_cp, "stop"_cp},
};

constexpr SoftKey kViewKeys[] = {
    {6, " nr +"_cp, "chan +"_cp},
    {7, " nr -"_cp, "chan -"_cp},
    {9, "zurück"_cp, "break"_cp},
};

constexpr SoftKey kParamViewKeys[] = {
    {5, "s. -->"_cp, "pg -->"_cp},
    {6, " nr +"_cp, "chan +"_cp},
    {7, " nr -"_cp, "chan -"_cp},
    {9, "zurück"_cp, "break"_cp},
};

// Sets the labels of one state; every key not listed gets an empty label.
void set_labels(Program& p, std::span<const SoftKey> keys) {
  for (int k = 1; k <= 10; ++k) {
    std::string_view text;
    for (const auto& sk : keys)
      if (sk.key == k) text = p.st.english == 1 ? sk.english : sk.german;
    p.con.set_label(k, text);
  }
}

// Enables exactly the listed key events.
void enable_only(Program& p, std::initializer_list<int> keys) {
  for (int k = 1; k <= kKeyEvents; ++k) {
    bool on = false;
    for (int e : keys) on = on || e == k;
    if (on) p.con.enable(k);
    else p.con.disable(k);
  }
}

void enter_view(Program& p, int16_t mode) {
  // Entering a view runs to its end before another key's handler, so F1 and
  // F2 pressed together cannot leave one view with the other view's keys.
  auto hold = p.con.hold_events();
  // Digits and Enter typed on the menu, where nothing reads them, must not
  // become a value in the view.
  p.con.discard_typed_keys();
  State& st = p.st;
  st.view_mode = mode;
  st.view_drawn = 0;
  p.link.reread_redraw = false;  // a view opens with an empty change box
  if (mode == 4) st.bg_drawn = 0;
  if (mode == 3) {
    st.page_drawn = 0;
    st.pv_page = 1;
    st.cfg_group = 0;
    st.pv_chan = 1;
    st.pv_row = 6;
    st.pv_col = 69;
  }
  // F6 and F7 page from the moment the view is chosen: still bound to the
  // menu's file load and save, a press before the view's first pass would
  // start those inside the view.
  bind_paging_keys(p, mode == 1 ? kLineViewStep : kModuleStep);
  p.con.cls();
  p.con.softkeys_hide();
  switch (mode) {
    case 2:
      set_labels(p, kViewKeys);
      enable_only(p, {6, 7, 8, 9});
      break;
    case 3:
      set_labels(p, kParamViewKeys);
      enable_only(p, {5, 6, 7, 9, kKeyUp, kKeyLeft, kKeyRight, kKeyDown});
      break;
    default:
      set_labels(p, kViewKeys);
      enable_only(p, {6, 7, 9});
      break;
  }
  p.con.softkeys_show();
}

[[noreturn]] void stop(Program& p) {
  // The program is ending: a key pressed under the stop banner must not start
  // a file dialogue or the configuration that would keep it from ending.
  auto hold = p.con.hold_events();
  p.con.color(Colour::LightGrey, Colour::Black);
  p.con.cls();
  p.st.view_mode = 0;
  p.con.locate(9, 1);
  p.con.print("              *****************  STOP  ***************** ");
  p.con.wait(1);
  p.con.present();
  p.port.reset();
  throw ProgramExit{0};
}

// File work runs to its end before any other key event: a load must not start
// inside a save, nor the configuration in the middle of a bus scan.
void file_work(Program& p, void (*operation)(Program&)) {
  auto hold = p.con.hold_events();
  operation(p);
}

// The handlers of the menu's keys.
void bind_menu_keys(Program& p) {
  Console& con = p.con;
  for (int16_t mode = 1; mode <= 4; ++mode) con.bind(mode, [&p, mode] { enter_view(p, mode); });
  con.bind(6, [&p] { file_work(p, load_parameter_file); });
  con.bind(7, [&p] { file_work(p, save_parameter_file); });
  con.bind(8, [&p] {
    p.con.discard_typed_keys();  // the configuration's name entry starts empty
    module_configuration(p);
  });
  con.bind(10, [&p] { stop(p); });
}

}  // namespace

void menu_setup(Program& p) {
  // The menu's keys get their own handlers with their labels: a screen that
  // bound F6 for itself (the configuration's next group) must not keep it.
  bind_menu_keys(p);
  p.con.softkeys_hide();
  set_labels(p, kMenuKeys);
  enable_only(p, {1, 2, 3, 4, 6, 7, 8, 10});
  p.con.softkeys_show();
  p.con.cls();
}

void menu_screen(Program& p) {
  State& st = p.st;
  if (st.view_mode != 0 || st.menu_drawn != 0) return;
  p.con.cls();
  p.con.locate(9, 1);
  st.menu_drawn = 1;
  p.con.print_line(st.english == 1 ? "                        S E L E C T  J O B ! ! !"_cp
                                   : "                  P r o g r a m m  a u s w ä h l e n !!!"_cp);
  if (!st.menu_notice.empty()) {
    // A failed file operation is named once, with the next menu drawing.
    p.con.locate(12, 1);
    p.con.print(left(st.menu_notice, kScreenCols));
    st.menu_notice.clear();
  }
}

void back_to_menu(Program& p) {
  auto hold = p.con.hold_events();
  State& st = p.st;
  st.view_mode = 0;
  st.view_drawn = 0;
  st.menu_drawn = 0;
  st.cfg_active = 0;
  st.view_loop = 0;
  menu_setup(p);
}

void arm_keys(Program& p) {
  Console& con = p.con;
  if (p.st.view_mode == 0) {
    bind_menu_keys(p);
  } else {
    con.disable(10);
    if (!con.label(10).empty()) con.set_label(10, "");
  }
  con.bind(9, [&p] { back_to_menu(p); });
}

}  // namespace tempbus
