// The channel window shared by all monitoring views: F6/F7 move `views.first`
// by the active view's `views.step`, wrapping at both ends of the bus, and the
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

// Paging makes every view draw its fixed part again for the new window.
void clear_redraw_flags(Program& p) {
  p.views.drawn = false;
  p.views.bar_drawn = false;
  p.param_view.drawn = false;
}

}  // namespace

void page_forward(Program& p) {
  State& st = p.core.st;
  clear_redraw_flags(p);
  p.views.reread_redraw = false;  // a new window starts with an empty change box
  if (st.bus_last - p.views.step + 1 > p.views.first)
    p.views.first = static_cast<int16_t>(p.views.first + p.views.step);
  else
    p.views.first = st.bus_first;
  page_sync(p);
}

void page_back(Program& p) {
  State& st = p.core.st;
  clear_redraw_flags(p);
  p.views.reread_redraw = false;
  if (p.views.first > p.views.step)
    p.views.first = static_cast<int16_t>(p.views.first - p.views.step);
  else
    p.views.first = static_cast<int16_t>(st.bus_last - p.views.step + 1);
  page_sync(p);
}

void bind_paging_keys(Program& p, int16_t step) {
  p.views.step = step;
  p.con.bind(EventKey::f6, [&p] { page_forward(p); });
  p.con.bind(EventKey::f7, [&p] { page_back(p); });
}

void page_sync(Program& p) {
  // While the parameter view runs, its cursor goes back to the first field of
  // the first channel column of the new module.
  if (p.param_view.page != PvPage::configuration) {
    p.param_view.row = 6;
    p.param_view.col = 39;
  }
  p.param_view.chan = static_cast<int16_t>(module_first_of(p.views.first));
}

void link_error_banner(Program& p) {
  State& st = p.core.st;
  p.con.color(Colour::White, Colour::Blue);
  // A lost or silent line leaves every channel's values unconfirmed.
  bool missing = p.core.link.status != LinkStatus::ok;
  for (int k = 0; k < kBannerChannels; ++k)
    missing = missing || !has_parameter_set(st.par, p.views.first + k);
  if (missing)
    p.con.print(in_english(st) ? kBannerEnglish : kBannerGerman);
  else
    p.con.print(std::string(kBannerBlanks, ' '));
  p.con.color(Colour::LightGrey, Colour::Blue);
}

}  // namespace tempbus
