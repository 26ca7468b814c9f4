#pragma once
// How deep a TOML text nests, found without parsing it: the TOML library
// builds a dotted key of thousands of parts as as many tables inside each
// other and recurses through them until the stack runs out. The text is read
// once, character by character, as TOML lays it out (headers, keys, values,
// strings and comments), and the first place nested deeper than the limit is
// named, so that such a text never reaches the library.
#include <optional>
#include <string_view>

namespace tempbus {

struct ConfigProblem;

// Where `text` first nests deeper than `max_depth` levels: each part of a
// header's or a key's dotted name is one level, below the header that holds
// the key and the inline tables around it, and each array and array of
// tables one more. Empty when it never does. A text that is not TOML is
// measured as far as it goes and left to the parser's account.
std::optional<ConfigProblem> nesting_problem(std::string_view text, int max_depth);

}  // namespace tempbus
