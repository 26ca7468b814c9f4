/*
 * Checks a set that came over the network against the bus and the parameter view's limits, without
 * storing anything. set_column and set_code translate between a code and its `par` column through
 * kSetCodes; check_set goes through channel, code, parameter set and limits in that order, and the
 * first failure decides the refusal.
 */
#include "link/remote_set.h"

#include <cmath>

#include "state/param_fields.h"

namespace tempbus {

namespace {

// The parameter view's number line that shows `column`, whose limits a set obeys.
const PageRow* number_line_of(const State& st, int column) {
  // Number lines count from 1; the first one showing the column supplies the limits.
  for (int k = 1; k <= kLastNumberLine; ++k)
    if (page_row(st, k).param_col == column) return &page_row(st, k);
  return nullptr;
}

}  // namespace

int set_column(std::string_view code) {
  for (const SetCode& c : kSetCodes)
    if (c.code == code) return c.column;
  // 0 works as "no column": set_code finds no code for it, so check_set answers unknown_code.
  return 0;
}

std::string_view set_code(int column) {
  for (const SetCode& c : kSetCodes)
    if (c.column == column) return c.code;
  return {};
}

bool in_bus_range(const State& st, int ch) {
  return ch >= 1 && ch <= kMaxChannels && ch >= st.bus_first && ch <= st.bus_last;
}

SetCheck check_set(const State& st, int ch, int column, double value) {
  SetCheck c;
  auto refuse = [&c](SetRefusal why, std::string reason) {
    c.refusal = why;
    c.reason = std::move(reason);
    return c;
  };
  if (!in_bus_range(st, ch))
    return refuse(SetRefusal::unknown_channel, "unknown channel " + std::to_string(ch) + " (the bus has channels " +
                                                   std::to_string(st.bus_first) + " to " +
                                                   std::to_string(st.bus_last) + ")");
  const std::string_view code = set_code(column);
  if (code.empty()) return refuse(SetRefusal::unknown_code, "the code cannot be set (a set takes W, L- or L+)");
  if (!has_parameter_set(st.par, ch))
    return refuse(SetRefusal::no_parameter_set, "channel " + std::to_string(ch) + " has no parameter set yet");
  const PageRow* line = number_line_of(st, column);
  if (line == nullptr) return refuse(SetRefusal::unknown_code, "code " + std::string(code) + " has no limits");
  // The rounded value is what meets the limits: with a maximum of 100, 100.4 passes as 100 and
  // 100.6 is refused as 101. NaN would pass both comparisons, hence the isfinite test.
  const double r = std::nearbyint(value);
  if (!std::isfinite(value) || r < line->min_value || r > line->max_value)
    return refuse(SetRefusal::out_of_limits, std::string(code) + " must lie within " +
                                                 std::to_string(line->min_value) + " and " +
                                                 std::to_string(line->max_value));
  c.value = limited_entry(value, *line);
  return c;
}

}  // namespace tempbus
