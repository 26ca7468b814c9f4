#pragma once
// The one line the SELECT JOB screen shows after a failed save or load, so a
// failure never looks like success: the operation, the file and the reason,
// in the chosen language.
#include <string>
#include <string_view>

#include "state/state.h"

namespace tempbus {

enum class FileOperation { save, load };

// `error` is the message of the failure; a leading "<file>: " is not repeated.
// `file` is empty when the failure came before a file was named.
std::string file_notice(const State& st, FileOperation op, const std::string& file, std::string_view error);

}  // namespace tempbus
