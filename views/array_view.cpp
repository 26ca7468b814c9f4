// The array view: the raw parameter set and process data of one module. The
// K, H and G blocks change rarely and are drawn only when the views' `drawn` is
// clear; the value rows, the change box input and the link diagnostics line
// are rewritten on every pass.
#include <cstdlib>
#include <tuple>
#include <string>
#include <string_view>

#include "platform/cp437.h"
#include "platform/numbers.h"
#include "program/program.h"
#include "views/array_view.h"
#include "views/views.h"

namespace tempbus {
namespace {

constexpr double kIdleRedraw = 8.0;  // seconds without box activity before the blocks refresh
constexpr int kModuleChannels = 4;

constexpr std::string_view kKHeader =
    "   No    *   K0   K1   K2   K3   K4   K5   K6   K7   K8   K9          ";
constexpr std::string_view kHHeader =
    "      H0   H1   H2   H3   H4   H5   H6   H7   H8   H9          ";
constexpr std::string_view kGHeader =
    "      G0   G1   G2   G3   G4   G5   G6   G7   G8   L-   L+   W ";
constexpr std::string_view kValueHeader = "       X   E8    Y   E0   E2   E3   E4   E5   E7 stat";
constexpr std::string_view kRule = "      ║"_cp;             // "║" in column 7
constexpr std::string_view kBlockIndent = "      ║   "_cp;      // values from column 11
constexpr std::string_view kValueIndent = "      ║    "_cp;     // values from column 12
static_assert(kKHeader.size() == 70 && kHHeader.size() == 63 && kGHeader.size() == 63);
static_assert(kValueHeader.size() == 53);

constexpr int kDiagRow = 18;
constexpr int kDiagFrameCol = 38;
constexpr int kDiagFrameWidth = 10;   // seven characters of the frame text, blanks to column 47
constexpr int kDiagLengthCol = 48;
constexpr int kDiagLengthWidth = 8;   // columns 48..55; the change box starts in column 61

void block_row(Program& p, int ch, int first_col, int last_col) {
  for (int col = first_col; col <= last_col; ++col) p.con.print_field(5, p.core.st.par(ch, col));
  p.con.print_line();
}

void draw_static(Program& p, int module) {
  Console& con = p.con;
  const State& st = p.core.st;
  con.locate(1, 1);
  con.color(Colour::LightGreen, Colour::Blue);
  con.print_line(kKHeader);
  con.color(Colour::LightGrey);
  for (int r = 0; r < kModuleChannels; ++r) {
    const int ch = module + r;
    con.print("   ");
    con.print_field(2, st.par(ch, kColAddress));
    con.print(" ║ "_cp);
    con.print_field(2, st.par(ch, kColUnnamed));
    block_row(p, ch, kColK0, kColK9);
  }
  for (auto [header, first, last] : {std::tuple{kHHeader, kColH0, kColH9}, std::tuple{kGHeader, kColG0, kColW}}) {
    con.print_line(kRule);
    con.print(kRule);
    con.color(Colour::LightGreen);
    con.print_line(header);
    con.color(Colour::LightGrey);
    for (int r = 0; r < kModuleChannels; ++r) {
      con.print(kBlockIndent);
      block_row(p, module + r, first, last);
    }
  }
  con.print_line(kRule);
  con.color(Colour::LightGreen);
  con.print(in_english(st) ? "values" : " Werte");
  con.color(Colour::LightGrey);
  con.print("║"_cp);
  con.color(Colour::LightGreen);
  con.print_line(kValueHeader);
  con.color(Colour::LightGrey);
  change_box_frame(p);
  change_box_reset(p);
}

void value_row(Program& p, int ch) {
  Console& con = p.con;
  const State& st = p.core.st;
  con.print(kValueIndent);
  con.print(decimal4(st.par(ch, kColX)) + " ");
  con.print(decimal4(st.par(ch, kColE8)) + " ");
  for (int col = kColY; col <= kColE7; ++col) con.print(hex4(st.par(ch, col)) + " ");
  con.print(status_mark_text(st.par(ch, kColMark)));
  con.print_line();
}

// The request whose reply was validated last, and what arrived for it.
void diagnostics_line(Program& p) {
  Console& con = p.con;
  std::string frame = left(p.core.link.request.frame, 7);
  frame.resize(kDiagFrameWidth, ' ');
  std::string length = left(number_text(static_cast<double>(p.core.link.reply_text.size())) + " ",
                            kDiagLengthWidth);
  length.resize(kDiagLengthWidth, ' ');
  con.color(Colour::LightGrey, Colour::Blue);
  con.locate(kDiagRow, kDiagFrameCol);
  con.print(frame);
  con.locate(kDiagRow, kDiagLengthCol);
  con.print(length);
}

}  // namespace

std::string decimal4(int16_t v) {
  std::string digits = std::to_string(std::abs(static_cast<int>(v)));
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return right(digits, 4);
}

std::string hex4(int16_t v) { return right("000" + hex_text(v), 4); }

std::string status_mark_text(int16_t mark) {
  // Kept inside columns 57..60: the change box's frame stands in column 61.
  std::string text = left(number_text(mark), 4);
  text.resize(4, ' ');
  return text;
}

double array_view_due(Program& p) {
  // The pass redraws once more than kIdleRedraw has passed.
  return views(p).key_time + kIdleRedraw + 0.001;
}

void array_view_link_event(Program& p, const LinkEvent& e) {
  if (e.kind != LinkEvent::Kind::reread) return;
  ViewsState& v = views(p);
  v.drawn = false;
  v.reread_redraw = true;
}

void array_view_pass(Program& p) {
  Console& con = p.con;
  ViewsState& v = views(p);
  v.module_first = static_cast<int16_t>(module_first_of(v.first));
  const int module = v.module_first;

  if (con.now() - v.key_time > kIdleRedraw) {
    v.key_time = con.now();
    v.drawn = false;
    v.reread_redraw = false;  // the idle rule empties the change box
  }
  if (!v.drawn) {
    v.drawn = true;
    draw_static(p, module);
  }

  con.color(Colour::LightGrey, Colour::Blue);
  con.locate(20, 1);
  for (int r = 0; r < kModuleChannels; ++r) value_row(p, module + r);
  change_box_key(p);
  diagnostics_line(p);
}

}  // namespace tempbus
