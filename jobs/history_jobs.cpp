#include "jobs/history_jobs.h"

#include <nlohmann/json.hpp>

#include <ostream>

#include "documents/journal_document.h"
#include "gateway/face_modules.h"
#include "history/history_face.h"
#include "history/history_read.h"
#include "link/channel_report.h"
#include "platform/errors.h"

namespace tempbus {

namespace {

// The CSV text of a field, as log writes it: quoted when it holds a comma,
// a quote or a line end.
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// log's columns: a reading kept is as old as its row when it was taken.
constexpr std::string_view kCsvHeader =
    "time,channel,name,x,w,y,alarm_low,alarm_high,sensor_error,mark,quality,age_s";

HistoryQuery query_of(const CommandLine& line) {
  HistoryQuery q;
  q.channel = line.channel;
  q.since = line.since;
  q.until = line.until;
  q.kind = line.kind;
  return q;
}

template <typename Read>
int guarded(std::ostream& err, Read&& read) {
  try {
    read();
    return 0;
  } catch (const OperationError& e) {
    err << "tempbus: " << e.what() << '\n';
    return 2;
  }
}

// The store's reader, from the history's module (loaded here, as serve
// loads it for --history).
const HistoryReading& reading() { return *static_cast<const HistoryReading*>(face_module(kHistoryFace).parts); }

}  // namespace

int history_job(const CommandLine& line, std::ostream& out, std::ostream& err) {
  return guarded(err, [&] {
    const HistoryReading& store = reading();
    if (!line.json) out << kCsvHeader << '\n';
    store.readings(line.files.at(0), query_of(line), [&](const ReadingRow& r, const std::string& name) {
      const std::string_view quality = quality_name(static_cast<Quality>(r.quality));
      if (line.json) {
        const nlohmann::json j{{"time", iso_time_ms(r.time)}, {"channel", r.channel},  {"name", name},
                               {"x", r.x},                    {"w", r.w},              {"y", r.y},
                               {"alarm_low", r.alarm_low},   {"alarm_high", r.alarm_high},
                               {"sensor_error", r.sensor_error}, {"mark", mark_text(r.mark)},
                               {"quality", quality},          {"age_s", 0.0}};
        out << j.dump() << '\n';
        return;
      }
      auto flag = [](bool b) { return b ? "1" : "0"; };
      out << iso_time_ms(r.time) << ',' << r.channel << ',' << csv_field(name) << ',' << r.x << ',' << r.w << ','
          << r.y << ',' << flag(r.alarm_low) << ',' << flag(r.alarm_high) << ',' << flag(r.sensor_error) << ','
          << mark_text(r.mark) << ',' << quality << ",0.0\n";
    });
  });
}

int journal_job(const CommandLine& line, std::ostream& out, std::ostream& err) {
  return guarded(err, [&] {
    reading().journal(line.files.at(0), query_of(line), [&](const JournalEntry& e) { out << journal_json(e) << '\n'; });
  });
}

}  // namespace tempbus
