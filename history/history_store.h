#pragma once
// The history of one bus: an SQLite file holding every channel's readings
// (X, W, Y, the status bits and the quality) and the journal (every set from
// every face with its outcome, every alarm raised and cleared). The loop only
// hands rows to a queue; a writer thread of its own writes them in one
// transaction a second at most, so a slow disk never delays a poll tick and a
// crash loses at most the last second. A store that cannot be written (a full
// disk, a file that is not a database) is named once and left off; the
// gateway goes on without it.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "history/history_options.h"

struct sqlite3;

namespace tempbus {


// Whether the store is written, for whoever reports the gateway's health.
struct HistoryStatus {
  enum class State { off, ok, failed };
  State state = State::off;
  std::string file;
  std::string reason;  // when failed: why, in plain words
};

// One reading of a channel (times are milliseconds since 1970, UTC).
struct ReadingRow {
  int64_t time = 0;
  int channel = 0;
  int16_t x = 0, w = 0, y = 0;
  bool alarm_low = false, alarm_high = false, sensor_error = false;
  int16_t status = 0;  // the switching output bits (E4) as one word
  int16_t mark = 0;
  int quality = 0;  // Quality, as a number
};

// One entry of the journal as it is written or brought up to date.
struct JournalRow {
  int64_t id = 0;
  int64_t time = 0;
  std::string kind;  // "write" or "alarm"
  int channel = 0;
  // A write:
  std::string origin, who, code;
  std::optional<int> before, value;
  std::string outcome, reason;  // pending, verified, not_verified, refused, superseded, abandoned
  std::optional<int64_t> resolved;  // when the outcome became known
  // An alarm (an acknowledgement names its face in `origin` and `who`):
  std::string alarm;  // low, high, sensor_error, silent, line
  std::string state;  // raised, cleared, acknowledged
  std::optional<int64_t> alarm_id;  // the alarm's id, the same in each of its entries
};

class HistoryStore {
 public:
  using LogSink = std::function<void(const std::string&)>;
  // Opens (or makes) the store; a set left pending by an earlier run is
  // marked abandoned. Never throws: a store that cannot be had is failed,
  // and failure() names it once. `now_ms` is the wall time of the start.
  HistoryStore(const HistoryOptions& options, int64_t now_ms);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // From the loop: queued, written by the writer within about a second.
  void add(const ReadingRow& r);
  void add(const JournalRow& e);  // a new entry; its id is next_id()
  // The outcome of the set whose entry is `id` (on `channel`).
  void resolve(int64_t id, int channel, const std::string& outcome, const std::string& reason, int64_t time);
  void name_channel(int channel, const std::string& name);
  int64_t next_id() { return next_id_++; }
  // Past the highest alarm id the store holds: where this run's alarms begin.
  int64_t next_alarm_id() const { return next_alarm_id_; }

  HistoryStatus status() const;
  // The failure's log line, once; empty otherwise.
  std::string failure();
  // Every queued row written (for tests and the end of a run).
  void flush();

  // Told of each journal entry as it is queued, and of each outcome as an
  // entry with its id, channel, outcome, reason and resolved time only (a
  // later face, the MQTT events topic, subscribes here).
  std::vector<std::function<void(const JournalRow&)>> journal_listeners;

  static constexpr double kBatchSeconds = 1.0;

 private:
  struct Op {
    enum class Kind { reading, entry, outcome, name } kind;
    ReadingRow reading;
    JournalRow entry;
  };
  void run();
  void write(std::vector<Op>& ops);
  // One step of retention: at most a day of the oldest readings deleted;
  // true when more may be due.
  bool prune_step(int64_t now_ms);
  void fail(const std::string& reason);
  bool exec(const char* sql);

  HistoryOptions options_;
  sqlite3* db_ = nullptr;
  int64_t next_id_ = 1;
  int64_t next_alarm_id_ = 1;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::vector<Op> queue_;
  bool stop_ = false;
  bool busy_ = false;
  bool flush_asked_ = false;
  HistoryStatus status_;
  bool failure_told_ = false;
  std::thread writer_;
};

// The wall time of the store: milliseconds since 1970 from the local broken-down time.
struct WallTime;
int64_t epoch_ms(const WallTime& t);

}  // namespace tempbus
