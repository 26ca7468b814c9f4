// The channel window shared by all monitoring views: F6/F7 move `first` by
// the active view's `step`, wrapping at both ends of the bus, and the
// link-error banner warns of window channels without a parameter set.
#include <string_view>

#include "platform/cp437.h"
#include "program/program.h"
#include "views/views.h"

namespace tempbus {
namespace {

constexpr std::string_view kBannerGerman =
    " **********  Datenuebertragung nicht abgeschlossen oder gestoert  ***********"_cp;
constexpr std::string_view kBannerEnglish =
    " **********  data transmission incomplete or incorrect  ****************"_cp;
static_assert(kBannerGerman.size() == 77 && kBannerEnglish.size() == 72);

constexpr int kBannerChannels = 4;
constexpr int kBannerBlanks = 78;

// Paging makes every view draw its fixed part again for the new window; the
// screens that follow the window (the parameter view's cursor) are told.
void clear_redraw_flags(Program& p) {
  views(p).drawn = false;
  views(p).bar_drawn = false;
}

void window_moved(Program& p) {
  for (const ScreenEntry& entry : p.screens)
    if (entry.on_window_moved) entry.on_window_moved(p);
}

}  // namespace

ViewsState& views(Program& p) { return p.parts.get<ViewsState>(); }

void page_forward(Program& p) {
  State& st = p.core.st;
  ViewsState& v = views(p);
  clear_redraw_flags(p);
  v.reread_redraw = false;  // a new window starts with an empty change box
  if (st.bus_last - v.step + 1 > v.first)
    v.first = static_cast<int16_t>(v.first + v.step);
  else
    v.first = st.bus_first;
  window_moved(p);
}

void page_back(Program& p) {
  State& st = p.core.st;
  ViewsState& v = views(p);
  clear_redraw_flags(p);
  v.reread_redraw = false;
  if (v.first > v.step)
    v.first = static_cast<int16_t>(v.first - v.step);
  else
    v.first = static_cast<int16_t>(st.bus_last - v.step + 1);
  window_moved(p);
}

void bind_paging_keys(Program& p, int16_t step) {
  views(p).step = step;
  p.con.bind(EventKey::f6, [&p] { page_forward(p); });
  p.con.bind(EventKey::f7, [&p] { page_back(p); });
}

void link_error_banner(Program& p) {
  State& st = p.core.st;
  p.con.color(Colour::White, Colour::Blue);
  // A lost or silent line leaves every channel's values unconfirmed.
  bool missing = p.core.link.status != LinkStatus::ok;
  for (int k = 0; k < kBannerChannels; ++k)
    missing = missing || !has_parameter_set(st.par, views(p).first + k);
  if (missing)
    p.con.print(in_english(st) ? kBannerEnglish : kBannerGerman);
  else
    p.con.print(std::string(kBannerBlanks, ' '));
  p.con.color(Colour::LightGrey, Colour::Blue);
}

}  // namespace tempbus
