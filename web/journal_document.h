#pragma once
// One journal entry as JSON: the object `tempbus journal` prints a line
// each, and the web face's /api/v1/journal and its event stream give.
#include <nlohmann/json.hpp>

#include "history/history_store.h"

namespace tempbus {

// {"time", "kind", "channel"} and, for a write, "origin", "who", "code",
// "before", "value", "outcome", "reason"?, "resolved"?; for an alarm,
// "id"?, "alarm" and "state", and "origin" and "who" of an acknowledgement.
nlohmann::json journal_object(const JournalRow& e);

}  // namespace tempbus
