#pragma once
// Reading a history store while a gateway may be writing it: opened read
// only (WAL lets a reader see the last commit without holding the writer up).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "history/history_store.h"

struct sqlite3;

namespace tempbus {

struct AddedColumn;

struct HistoryQuery {
  int channel = 0;  // 0: every channel
  std::optional<int64_t> since, until;  // milliseconds since 1970; `until` excluded
  std::string kind;  // the journal: "write", "alarm", or empty for both
};

class HistoryReader {
 public:
  // Throws OperationError naming the file and why it cannot be read (there
  // is none, it is not a history store).
  explicit HistoryReader(const std::string& path);
  ~HistoryReader();
  HistoryReader(const HistoryReader&) = delete;
  HistoryReader& operator=(const HistoryReader&) = delete;

  // The readings in the order of channel and time; `name` the channel's.
  void readings(const HistoryQuery& q, const std::function<void(const ReadingRow&, const std::string& name)>& row);
  // The journal in the order it was written.
  void journal(const HistoryQuery& q, const std::function<void(const JournalEntry&)>& entry);

 private:
  bool has_column(const AddedColumn& c);
  std::string path_;
  sqlite3* db_ = nullptr;
};

// The reader as the history's module gives it to the `history` and `journal`
// jobs (FaceModule::parts), so that the program links no SQLite; each call
// opens the store, reads it and closes it, throwing as HistoryReader does.
struct HistoryReading {
  void (*readings)(const std::string& path, const HistoryQuery& q,
                   const std::function<void(const ReadingRow&, const std::string& name)>& row);
  void (*journal)(const std::string& path, const HistoryQuery& q, const std::function<void(const JournalEntry&)>& entry);
};

// The two below are the program's (history/history_time.cpp); the rest is
// the module's.
// ISO 8601 local time with its offset, with milliseconds when they are not 0:
// "2026-12-21T10:00:05.250+01:00".
std::string iso_time_ms(int64_t ms);
// "2026-12-21", "2026-12-21T10:00", "2026-12-21T10:00:05" (local time), each
// with an optional "Z" or offset "+01:00"; empty when it is none of them.
std::optional<int64_t> parse_iso_time(const std::string& text);

}  // namespace tempbus
