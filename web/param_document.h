#pragma once
// A channel's parameter set decoded as the console's parameter view decodes
// it, both pages, in German and English at once: the numbers of page 1, its
// structure words, the switches and the status bits of page 2. What a set
// may write (W, L-, L+) is marked writable with the limits a set obeys,
// scaled as the channel is published.
#include <nlohmann/json.hpp>

#include "link/core.h"

namespace tempbus {

// {"channel", "name", "time", "groups": [{"title": {"en","de"}, "rows": [...]}]};
// no groups before the first parameter set. `time` is the set's arrival
// (ISO 8601), `name` the channel's network name.
nlohmann::json param_document(const Core& core, int ch, const std::string& name, const nlohmann::json& time);

}  // namespace tempbus
