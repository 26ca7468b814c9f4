#pragma once
// One journal entry as a JSON object, the one form of it everywhere: a line
// of `tempbus journal`, a message on MQTT's `events`. {"time", "kind",
// "channel", "id"}; a write adds "origin", "who", "code", "before", "value",
// "outcome" (with "reason" and "resolved" when known, "set_id" when its face
// named it); an alarm adds "alarm" and "state" ("origin" and "who" when
// acknowledged). Times are ISO 8601 local time with the offset.
#include <string>

#include "link/journal.h"

namespace tempbus {

std::string journal_json(const JournalEntry& e);

}  // namespace tempbus
