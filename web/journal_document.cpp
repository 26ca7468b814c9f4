/*
 * Turns one journal row into a JSON object whose keys depend on the row's kind: anything other
 * than "write" takes the alarm form.
 */
#include "web/journal_document.h"

#include "history/history_read.h"

namespace tempbus {

nlohmann::json journal_object(const JournalRow& e) {
  nlohmann::json j{{"time", iso_time_ms(e.time)}, {"kind", e.kind}, {"channel", e.channel}};
  if (e.kind == "write") {
    j["origin"] = e.origin;
    j["who"] = e.who;
    j["code"] = e.code;
    // A missing number stays in the object as null, while an empty reason or unset resolved time
    // drops its key.
    j["before"] = e.before ? nlohmann::json(*e.before) : nlohmann::json();
    j["value"] = e.value ? nlohmann::json(*e.value) : nlohmann::json();
    j["outcome"] = e.outcome;
    if (!e.reason.empty()) j["reason"] = e.reason;
    if (e.resolved) j["resolved"] = iso_time_ms(*e.resolved);
  } else {
    if (e.alarm_id) j["id"] = *e.alarm_id;
    j["alarm"] = e.alarm;
    j["state"] = e.state;
    if (e.state == "acknowledged") {
      j["origin"] = e.origin;
      j["who"] = e.who;
    }
  }
  return j;
}

}  // namespace tempbus
