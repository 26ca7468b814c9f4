#include "documents/journal_document.h"

#include <nlohmann/json.hpp>

#include "documents/channel_documents.h"

namespace tempbus {

namespace {
std::string time_text(int64_t ms) { return iso_time_ms(static_cast<double>(ms) / 1000.0); }
}  // namespace

std::string journal_json(const JournalEntry& e) {
  using nlohmann::json;
  json j{{"time", time_text(e.time)}, {"kind", e.kind}, {"channel", e.channel}};
  if (e.kind == "write") {
    j["id"] = e.id;
    j["origin"] = e.origin;
    j["who"] = e.who;
    j["code"] = e.code;
    j["before"] = e.before ? json(*e.before) : json();
    j["value"] = e.value ? json(*e.value) : json();
    j["outcome"] = e.outcome;
    if (!e.reason.empty()) j["reason"] = e.reason;
    if (e.resolved) j["resolved"] = time_text(*e.resolved);
    if (!e.set_id.empty()) j["set_id"] = e.set_id;
  } else {
    if (e.alarm_id) j["id"] = *e.alarm_id;
    j["alarm"] = e.alarm;
    j["state"] = e.state;
    if (e.state == "acknowledged") {
      j["origin"] = e.origin;
      j["who"] = e.who;
    }
  }
  // Texts from the network (who, a set's id) may hold anything: bytes that
  // are no UTF-8 are replaced rather than failing the entry.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tempbus
