#pragma once
// The reasons the system and the serial lines give for a failure, in the
// chosen language, for the one-line notices on SELECT JOB.
#include <string_view>

#include "state/state.h"

namespace tempbus {

// `reason` as given (lower case English) in English, its German text in
// German where one is known, else as given.
std::string_view reason_in_language(const State& st, std::string_view reason);

}  // namespace tempbus
