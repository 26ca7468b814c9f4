// The SELECT JOB menu, the soft-key assignment of each state, the view entry
// handlers, back and stop.
#include <memory>
#include <span>
#include <string_view>

#include "files/files.h"
#include "paramview/paramview.h"
#include "platform/cp437.h"
#include "platform/numbers.h"
#include "program/program.h"
#include "shell/menu.h"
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
      if (sk.key == k) text = in_english(p.core.st) ? sk.english : sk.german;
    p.con.set_label(k, text);
  }
}

// Enables exactly the listed key events.
void enable_only(Program& p, std::initializer_list<EventKey> keys) {
  for (int n = 1; n <= kKeyEvents; ++n) {
    const EventKey k = static_cast<EventKey>(n);
    bool on = false;
    for (EventKey e : keys) on = on || e == k;
    if (on) p.con.enable(k);
    else p.con.disable(k);
  }
}

void enter_view(Program& p, ViewMode mode) {
  // Digits and Enter typed on the menu, where nothing reads them, must not
  // become a value in the view.
  p.con.discard_typed_keys();
  ViewsState& v = views(p);
  v.drawn = false;
  v.reread_redraw = false;  // a view opens with an empty change box
  if (mode == ViewMode::bar_graph) v.bar_drawn = false;
  if (mode == ViewMode::param) {
    ParamViewState& pv = param_view(p);
    pv.drawn = false;
    pv.page = PvPage::one;
    module_config(p).group = 0;
    pv.chan = 1;
    pv.row = 6;
    pv.col = 69;
  }
  // F6 and F7 page from the moment the view is chosen: still bound to the
  // menu's file load and save, a press before the view's first pass would
  // start those inside the view.
  bind_paging_keys(p, mode == ViewMode::line ? kLineViewStep : kModuleStep);
  p.con.cls();
  p.con.softkeys_hide();
  switch (mode) {
    case ViewMode::array:
      set_labels(p, kViewKeys);
      enable_only(p, {EventKey::f6, EventKey::f7, EventKey::f8, EventKey::f9});
      break;
    case ViewMode::param:
      set_labels(p, kParamViewKeys);
      enable_only(p, {EventKey::f5, EventKey::f6, EventKey::f7, EventKey::f9, EventKey::up, EventKey::left, EventKey::right, EventKey::down});
      break;
    default:
      set_labels(p, kViewKeys);
      enable_only(p, {EventKey::f6, EventKey::f7, EventKey::f9});
      break;
  }
  p.con.softkeys_show();
}

// F10: the banner on a black screen for a second, then the program ends.
// The banner's pass sleeps until then; the keys pressed meanwhile start
// nothing, since the screen keeps them and the program ends first.
constexpr double kStopBanner = 1.0;

void stop_start(Program& p, double& stop_at) {
  p.con.color(Colour::LightGrey, Colour::Black);
  p.con.cls();
  p.con.locate(9, 1);
  p.con.print("              *****************  STOP  ***************** ");
  stop_at = p.con.now() + kStopBanner;
}

bool stop_pass(Program& p, double stop_at) {
  if (p.con.now() < stop_at) {
    p.con.sleep_until(stop_at);
    return false;
  }
  p.con.present();
  p.core.port.reset();
  throw ProgramExit{0};
}

// The handlers of the menu's keys.
void bind_menu_keys(Program& p) {
  Console& con = p.con;
  // F1..F4 choose the views in the order of their modes.
  constexpr Screen kViews[] = {Screen::line_view, Screen::array_view, Screen::param_view, Screen::bar_graph};
  for (int k = 1; k <= 4; ++k) con.bind(fkey_event(k), [&p, s = kViews[k - 1]] { go_to(p, s); });
  // The file dialogues, the configuration and stop keep the wire silent (the
  // save's scan sends frames of its own): they wait for the frame on the line.
  con.bind(EventKey::f6, [&p] { go_to(p, Screen::file_load); }, KeyUse::quiet_line);
  con.bind(EventKey::f7, [&p] { go_to(p, Screen::file_save); }, KeyUse::quiet_line);
  con.bind(EventKey::f8, [&p] { go_to(p, Screen::configuration); }, KeyUse::quiet_line);
  con.bind(EventKey::f10, [&p] { go_to(p, Screen::stop); }, KeyUse::quiet_line);
  // F9 goes back from every screen that enables it.
  con.bind(EventKey::f9, [&p] { go_to(p, Screen::menu); });
}

}  // namespace

void menu_setup(Program& p) {
  // The menu's keys get their own handlers with their labels: a screen that
  // bound F6 for itself (the configuration's next group) must not keep it.
  bind_menu_keys(p);
  p.con.softkeys_hide();
  set_labels(p, kMenuKeys);
  enable_only(p, {EventKey::f1, EventKey::f2, EventKey::f3, EventKey::f4, EventKey::f6, EventKey::f7, EventKey::f8, EventKey::f10});
  p.con.softkeys_show();
  p.con.cls();
}

namespace {

// The rows of the link's line: it names the line and its reason, and a long
// device name may need a second row.
constexpr int kLinkNoticeRow = 14;
constexpr int kLinkNoticeRows = 2;

void draw_link_notice(Program& p) {
  MenuState& m = menu(p);
  std::string_view text = m.link_notice;
  for (int r = 0; r < kLinkNoticeRows; ++r) {
    std::string_view part = text.substr(0, kScreenCols);
    // A line that goes on in the next row breaks after a word.
    if (text.size() > kScreenCols) {
      const std::size_t blank = part.rfind(' ');
      if (blank != std::string_view::npos && blank > 0) part = part.substr(0, blank);
    }
    text.remove_prefix(part.size());
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    std::string row(part);
    row.resize(kScreenCols, ' ');  // blanks out what an earlier line left
    p.con.locate(kLinkNoticeRow + r, 1);
    p.con.print(row);
  }
  m.link_notice_due = false;
}

}  // namespace

void menu_screen(Program& p) {
  State& st = p.core.st;
  MenuState& m = menu(p);
  if (view_mode(p) != ViewMode::menu) return;
  if (m.drawn) {
    // The line is lost, silent or back while SELECT JOB is up.
    if (m.link_notice_due) draw_link_notice(p);
    return;
  }
  p.con.cls();
  p.con.locate(9, 1);
  m.drawn = true;
  p.con.print_line(in_english(st) ? "                        S E L E C T  J O B ! ! !"_cp
                                   : "                  P r o g r a m m  a u s w ä h l e n !!!"_cp);
  int notice_row = 12;
  if (!m.notice.empty()) {
    // A failed file operation is named once, with the next menu drawing.
    p.con.locate(notice_row++, 1);
    p.con.print(left(m.notice, kScreenCols));
    m.notice.clear();
  }
  if (!m.untaken_changes.empty()) {
    // Every change a controller did not take since SELECT JOB last named one.
    p.con.locate(notice_row, 1);
    p.con.print(left(untaken_changes_notice(st, m.untaken_changes, kScreenCols), kScreenCols));
    m.untaken_changes.clear();
  }
  if (!m.link_notice.empty() || m.link_notice_due) draw_link_notice(p);
}

namespace {

// A screen entry with its pacing; what it polls and when it is due are set apart.
ScreenEntry screen(std::function<void(Program&)> enter, std::function<bool(Program&)> pass = {},
                   Pacing pacing = Pacing::main_loop) {
  ScreenEntry e;
  e.enter = std::move(enter);
  e.pass = std::move(pass);
  e.pacing = pacing;
  return e;
}

}  // namespace

void install_screens(Program& p) {
  auto at = [&p](Screen s) -> ScreenEntry& { return p.screens[static_cast<std::size_t>(s)]; };
  auto each_pass = [](void (*pass)(Program&)) {
    return [pass](Program& q) {
      pass(q);
      return false;
    };
  };
  // Back on the menu from anywhere: no view, nothing of a view running, the
  // menu's keys, normal colours (a view's frame is drawn anew next time).
  // SELECT JOB is drawn by the menu's pass when it is due.
  at(Screen::menu).enter = [](Program& q) {
    views(q).drawn = false;
    menu(q).drawn = false;
    views(q).bar_drawn = false;
    module_config(q).active = false;
    param_view(q).running = false;
    q.con.color(Colour::LightGrey, Colour::Blue);
    menu_setup(q);
  };
  at(Screen::menu).pass = each_pass(menu_screen);
  at(Screen::line_view) = screen([](Program& q) { enter_view(q, ViewMode::line); }, each_pass(line_view_pass));
  at(Screen::array_view) = screen([](Program& q) { enter_view(q, ViewMode::array); }, each_pass(array_view_pass));
  at(Screen::bar_graph) = screen([](Program& q) { enter_view(q, ViewMode::bar_graph); }, each_pass(bar_graph_view));
  at(Screen::param_view) = screen([](Program& q) {
                              enter_view(q, ViewMode::param);
                              param_view_start(q);
                            },
                            param_view_pass, Pacing::own);
  // The menu and the four views keep the poll cycle going; the program
  // sleeps until their tick, or their refresh or clock text, is due.
  for (Screen s : {Screen::menu, Screen::line_view, Screen::array_view, Screen::bar_graph, Screen::param_view})
    at(s).polls = true;
  at(Screen::array_view).due = array_view_due;
  at(Screen::bar_graph).due = bar_graph_due;
  at(Screen::param_view).due = param_view_due;
  // What happens below the screens and concerns them, whichever is shown.
  at(Screen::menu).on_link_event = menu_link_event;
  at(Screen::menu).take_notice = menu_take_notice;
  at(Screen::array_view).on_link_event = array_view_link_event;
  at(Screen::param_view).on_window_moved = param_view_window_moved;
  at(Screen::configuration) = screen([](Program& q) {
                                 q.con.discard_typed_keys();  // the name entry starts empty
                                 module_configuration_start(q);
                               },
                               module_configuration_pass, Pacing::own);
  // The file dialogues and stop pace themselves and keep the keys to their end.
  at(Screen::file_load) = file_load_screen();
  at(Screen::file_save) = file_save_screen();
  // The banner keeps its end time to itself.
  auto stop_at = std::make_shared<double>(0);
  at(Screen::stop) = screen([stop_at](Program& q) { stop_start(q, *stop_at); },
                            [stop_at](Program& q) { return stop_pass(q, *stop_at); }, Pacing::own);
  at(Screen::stop).keeps_keys = true;
}

}  // namespace tempbus
