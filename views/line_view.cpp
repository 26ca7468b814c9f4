// The line view: eleven quantities of six channels side by side, one screen
// row per parameter and one column per channel, rewritten on every pass.
#include <string_view>

#include "platform/cp437.h"
#include "platform/numbers.h"
#include "program/program.h"
#include "views/views.h"

namespace tempbus {
namespace {

constexpr int kWindowChannels = 6;
constexpr int kValueWidth = 7;

constexpr std::string_view kSeparator =
    " ------------------------------------------------------------------------------";
constexpr std::string_view kScaleLine = "                                   ║"_cp;  // "║" in column 36
static_assert(kSeparator.size() == 79 && kScaleLine.size() == 36);

void scale_line(Program& p) { p.con.print_line(kScaleLine); }

}  // namespace

void line_view_row(Program& p, int col) {
  Console& con = p.con;
  const State& st = p.core.st;
  con.color(Colour::LightGrey, Colour::Blue);
  const int row = con.cursor_row();
  con.print_number(col);
  con.locate(row, 5);
  con.color(Colour::LightGreen);
  con.print(st.par_label[col]);
  con.color(Colour::LightGrey);
  con.locate(row, 36);
  con.print("║"_cp);
  // A window at 31 reaches channels 35 and 36, which the table does not hold:
  // their fields stay blank.
  const int first = views(p).first;
  for (int k = 0; k < kWindowChannels; ++k) {
    const int ch = first + k;
    if (ch < kChannelRows)
      con.print_field(kValueWidth, st.par(ch, col));
    else
      con.print(blanks(kValueWidth));
  }
  con.print_line();
}

void line_view_pass(Program& p) {
  Console& con = p.con;
  con.locate(1, 2);
  link_error_banner(p);

  con.locate(3, 2);
  line_view_row(p, 1);
  con.color(Colour::LightGrey, Colour::Blue);
  con.print_line(kSeparator);
  scale_line(p);
  for (int col : {kColX, kColW, kColLMinus, kColLPlus}) line_view_row(p, col);
  scale_line(p);
  scale_line(p);
  for (int col : {13, 14, 15, 16, 17, kColG4}) line_view_row(p, col);
  scale_line(p);
  line_view_row(p, kColK2);
}

}  // namespace tempbus
