#pragma once
// A set from the plant network (MQTT, Modbus, ...): the check of its value that
// the set service (link/set_service.h) applies before it stores it with `store_edit`. A set names a
// channel, one of the codes W, L- or L+, and a value, which must lie within
// the parameter view's limits for that code's line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/state.h"

namespace tempbus {

// The codes a set may name, and their `par` columns.
struct SetCode {
  std::string_view code;
  int column;
};
inline constexpr SetCode kSetCodes[] = {{"W", kColW}, {"L-", kColLMinus}, {"L+", kColLPlus}};

// The `par` column of a settable code; 0 when the code cannot be set.
int set_column(std::string_view code);
// The code of a settable column ("W", "L-", "L+"); empty otherwise.
std::string_view set_code(int column);

// The channels a set may name: the bus range.
bool in_bus_range(const State& st, int ch);

enum class SetRefusal : uint8_t {
  none,
  unknown_channel,  // outside the bus range
  unknown_code,     // not W, L- or L+
  no_parameter_set, // the channel has not been read yet: nothing to change
  out_of_limits,    // beyond the parameter view's limits for the line
  // The set service's own steps (link/set_service.h):
  not_published,    // a network face's set on a channel kept off the network
  not_allowed,      // the face's writes are off
  malformed,        // the face could not read a set from what it was sent
};

struct SetCheck {
  SetRefusal refusal = SetRefusal::none;
  int16_t value = 0;   // what is stored, when accepted
  std::string reason;  // why refused, for the face to report
  bool accepted() const { return refusal == SetRefusal::none; }
};

// Checks a set of `column` (0 for a code that is not settable, as
// set_column gives it) of channel `ch` to `value`.
SetCheck check_set(const State& st, int ch, int column, double value);

}  // namespace tempbus
