/*
 * Keeps readings and journal entries in an SQLite file through a writer thread, so that callers
 * queue rows without waiting for the disk. The constructor prepares the file and starts the writer
 * last. add, resolve and name_channel queue operations under mutex_; run takes the whole queue as
 * a batch, write commits it in one transaction, and prune_step works between batches. The first
 * failure turns the store off: the queue is dropped and later rows are ignored. The mutex must be
 * free when exec, write or prune_step is called, because fail takes it.
 */
#include "history/history_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <ctime>

#include "history/history_schema.h"
#include "platform/clock.h"
#include "platform/local_time.h"

namespace tempbus {

namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kPruneEveryMs = 3'600'000;  // retention is looked after hourly

// One prepared statement, finalized with its owner.
class Statement {
 public:
  // A statement that cannot be prepared leaves s_ null, which callers find through operator bool
  // before use.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  explicit operator bool() const { return s_ != nullptr; }
  Statement& bind(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Statement& bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string may go before the statement runs.
    sqlite3_bind_text(s_, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int i, const std::optional<int>& v) {
    if (v) sqlite3_bind_int64(s_, i, *v);
    else sqlite3_bind_null(s_, i);
    return *this;
  }
  Statement& bind_text_or_null(int i, const std::string& v) {
    if (v.empty()) sqlite3_bind_null(s_, i);
    else bind(i, v);
    return *this;
  }
  // SQLITE_DONE or SQLITE_ROW; the statement is reset for the next use.
  int run() {
    // The result is kept before the reset. Clearing the bindings matters for parameters that are
    // bound only when they have a value: without it, one journal row could inherit the resolved
    // time or alarm id of the row before.
    const int rc = sqlite3_step(s_);
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    return rc;
  }
  // For selects: the row stays current, so column and null can read it until the statement is run
  // again or finalized.
  int step() { return sqlite3_step(s_); }
  int64_t column(int i) { return sqlite3_column_int64(s_, i); }
  bool null(int i) { return sqlite3_column_type(s_, i) == SQLITE_NULL; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// The writer measures retention by the system clock, in the same unit as the rows' times.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A failure as the log names it: a full disk by its name, else SQLite's words.
std::string reason_of(sqlite3* db, int rc) {
  if (rc == SQLITE_FULL) return "the disk is full";
  if (rc == SQLITE_NOTADB) return "the file is not a history store (not an SQLite database)";
  // SQLite may leave no connection at all when opening fails for want of memory; then the code
  // alone gives the words.
  if (db) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

}  // namespace

// Rounds to the nearest millisecond instead of cutting off: 12.0006 s gives 12001.
int64_t epoch_ms(const WallTime& t) { return std::llround(wall_epoch_seconds(t) * 1000); }

// A failure here does not throw. It marks the store failed and returns before the writer starts,
// and later rows are then dropped.
HistoryStore::HistoryStore(const HistoryOptions& options, int64_t start_ms) : options_(options) {
  status_.file = options.file;
  status_.state = HistoryStatus::State::ok;
  int rc = sqlite3_open_v2(options.file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    fail(reason_of(db_, rc));
    return;
  }
  sqlite3_busy_timeout(db_, 2000);
  // WAL: the jobs read while the gateway writes. FULL: each commit (one a
  // second at most) is on the disk before the next batch, so a cut power
  // loses no more than the batch under way.
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", kHistorySchema}) {
    if (!exec(sql)) return;
  }
  // CREATE TABLE IF NOT EXISTS leaves an older table as it is, so a column it lacks is added on
  // its own.
  for (const AddedColumn& c : kAddedColumns) {
    Statement has(db_, (std::string("SELECT count(*) FROM pragma_table_info('") + c.table + "') WHERE name='" +
                        c.column + "'").c_str());
    if (has && has.step() == SQLITE_ROW && has.column(0) == 0) {
      if (!exec((std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.column + " " + c.type).c_str())) return;
    }
  }
  {
    // Ids go on from the highest in the file: 41 gives 42, and an empty journal starts at 1. This
    // must come before any row is queued, since an entry with a used id would replace the old one.
    Statement last(db_, "SELECT coalesce(max(id), 0), coalesce(max(alarm_id), 0) FROM journal");
    if (last && last.step() == SQLITE_ROW) {
      next_id_ = last.column(0) + 1;
      next_alarm_id_ = last.column(1) + 1;
    }
  }
  // A set stored before the gateway stopped whose outcome never came: the
  // controller may or may not hold it, and nobody writes it again.
  Statement abandon(db_, "UPDATE journal SET outcome='abandoned', resolved=?1 WHERE kind='write' AND outcome='pending'");
  // Run before the writer starts, so the pending rows it finds come from an earlier run and not
  // from sets now in flight.
  if (!abandon || abandon.bind(1, start_ms).run() != SQLITE_DONE) {
    fail(reason_of(db_, sqlite3_errcode(db_)));
    return;
  }
  writer_ = std::thread([this] { run(); });
}

HistoryStore::~HistoryStore() {
  {
    // The lock ends with this block; the writer needs the mutex to see stop_, so joining while
    // holding it would hang.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // The writer first commits what is still queued, and it uses db_, so the connection is closed
  // only after the join.
  if (writer_.joinable()) writer_.join();
  if (db_) sqlite3_close(db_);
}

bool HistoryStore::exec(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  // The message is freed unused; reason_of asks the connection for the words instead.
  sqlite3_free(message);
  if (rc == SQLITE_OK) return true;
  fail(reason_of(db_, rc));
  return false;
}

void HistoryStore::fail(const std::string& reason) {
  std::lock_guard lock(mutex_);
  // The first reason stays, as later errors tend to follow from it. Nothing here sets the state
  // back to ok, so the store stays off until it is made anew.
  if (status_.state == HistoryStatus::State::failed) return;
  status_.state = HistoryStatus::State::failed;
  status_.reason = reason;
  queue_.clear();
}

HistoryStatus HistoryStore::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::string HistoryStore::failure() {
  std::lock_guard lock(mutex_);
  // Gives the text once and then an empty string, so the feed can ask after each event and the log
  // still gets one line.
  if (status_.state != HistoryStatus::State::failed || failure_told_) return {};
  failure_told_ = true;
  return "history: " + status_.file + ": " + status_.reason + "; the gateway goes on without history";
}

void HistoryStore::add(const ReadingRow& r) {
  std::lock_guard lock(mutex_);
  if (status_.state != HistoryStatus::State::ok) return;
  queue_.push_back(Op{Op::Kind::reading, r, {}});
  wake_.notify_one();
}

void HistoryStore::add(const JournalRow& e) {
  // Listeners run on the caller's thread and before the mutex is taken, so one may ask for
  // status() without a deadlock. They also hear the entry when the store has failed and keeps
  // nothing.
  for (const auto& l : journal_listeners)
    if (l) l(e);
  std::lock_guard lock(mutex_);
  if (status_.state != HistoryStatus::State::ok) return;
  queue_.push_back(Op{Op::Kind::entry, {}, e});
  wake_.notify_one();
}

void HistoryStore::resolve(int64_t id, int channel, const std::string& outcome, const std::string& reason,
                           int64_t time) {
  // Only the id, outcome, reason and time reach the table; channel and kind are filled in for the
  // listeners.
  JournalRow e;
  e.id = id;
  e.channel = channel;
  e.kind = "write";
  e.outcome = outcome;
  e.reason = reason;
  e.resolved = time;
  for (const auto& l : journal_listeners)
    if (l) l(e);
  std::lock_guard lock(mutex_);
  if (status_.state != HistoryStatus::State::ok) return;
  // The queue keeps its order, so the entry queued earlier is inserted before this update looks
  // for its id.
  queue_.push_back(Op{Op::Kind::outcome, {}, e});
  wake_.notify_one();
}

void HistoryStore::name_channel(int channel, const std::string& name) {
  JournalRow e;
  e.channel = channel;
  // The name travels in `who`, since an operation carries only a reading or a journal row.
  e.who = name;
  std::lock_guard lock(mutex_);
  if (status_.state != HistoryStatus::State::ok) return;
  queue_.push_back(Op{Op::Kind::name, {}, e});
  wake_.notify_one();
}

void HistoryStore::flush() {
  std::unique_lock lock(mutex_);
  // No writer was started if opening failed, so there is nothing to wait for.
  if (!writer_.joinable()) return;
  flush_asked_ = true;
  wake_.notify_all();
  // An empty queue is not enough: the writer takes the rows out before it writes them, and busy_
  // covers that time. A failed store ends the wait too, as its rows will not be written.
  written_.wait(lock, [&] { return (queue_.empty() && !busy_) || status_.state != HistoryStatus::State::ok; });
  flush_asked_ = false;
}

void HistoryStore::run() {
  using SteadyClock = std::chrono::steady_clock;
  // Set a second back so that the first batch need not wait out the interval.
  auto last_commit = SteadyClock::now() - std::chrono::seconds(1);
  // Zero makes the first pass prune at once, not an hour after the start.
  int64_t last_prune = 0;
  bool pruning = false;  // more is to go than one step took
  std::unique_lock lock(mutex_);
  for (;;) {
    // Retention a day of readings at a time, between the batches, so that
    // a store far over its limit never holds the rows up for long.
    const int64_t now = now_ms();
    if (pruning || now - last_prune >= kPruneEveryMs) {
      // Unlocked while deleting, so callers can go on queueing and fail can take the mutex.
      lock.unlock();
      last_prune = now;
      pruning = prune_step(now);
      lock.lock();
      if (status_.state != HistoryStatus::State::ok) return;
    }
    const auto ready = [&] { return stop_ || !queue_.empty(); };
    // While more is to go, the pause is 10 ms, cut short by new rows; otherwise the writer sleeps
    // until a row comes or the next hourly look is due.
    if (pruning) wake_.wait_for(lock, std::chrono::milliseconds(10), ready);
    else wake_.wait_for(lock, std::chrono::milliseconds(kPruneEveryMs), ready);
    // Stopping counts only once the queue is empty, so rows queued before the destructor are still
    // written.
    if (stop_ && queue_.empty()) return;
    if (queue_.empty()) continue;
    // Rows that come close together go into one transaction: the batch
    // waits until a second after the last commit.
    const auto batch_end = last_commit + std::chrono::duration_cast<SteadyClock::duration>(
                                             std::chrono::duration<double>(kBatchSeconds));
    wake_.wait_until(lock, batch_end, [&] { return stop_ || flush_asked_; });
    std::vector<Op> ops;
    // Takes the whole queue in one step; rows added during the write land in the emptied queue and
    // form the next batch.
    ops.swap(queue_);
    busy_ = true;
    lock.unlock();
    // Noted before the write, so the time a slow commit takes counts towards the interval to the
    // next batch.
    last_commit = SteadyClock::now();
    write(ops);
    lock.lock();
    busy_ = false;
    written_.notify_all();
    if (status_.state != HistoryStatus::State::ok) return;
  }
}

void HistoryStore::write(std::vector<Op>& ops) {
  if (!exec("BEGIN")) return;
  // A second reading of the same channel and millisecond replaces the first instead of failing the
  // batch on the key.
  Statement reading(db_,
                    "INSERT OR REPLACE INTO reading(channel, time, x, w, y, bits, status, mark, quality) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  Statement entry(db_,
                  "INSERT OR REPLACE INTO journal(id, time, kind, channel, origin, who, code, before, value, outcome, "
                  "reason, resolved, alarm, state, alarm_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
                  "?15)");
  Statement outcome(db_, "UPDATE journal SET outcome=?2, reason=?3, resolved=?4 WHERE id=?1");
  Statement name(db_, "INSERT OR REPLACE INTO channel(channel, name) VALUES (?1, ?2)");
  if (!reading || !entry || !outcome || !name) {
    fail(reason_of(db_, sqlite3_errcode(db_)));
    return;
  }
  for (const Op& op : ops) {
    int rc = SQLITE_DONE;
    switch (op.kind) {
      case Op::Kind::reading: {
        const ReadingRow& r = op.reading;
        // Packs the flags into one number: alarm low with sensor error gives 1 + 4 = 5.
        const int64_t bits = (r.alarm_low ? kBitAlarmLow : 0) | (r.alarm_high ? kBitAlarmHigh : 0) |
                             (r.sensor_error ? kBitSensorError : 0);
        rc = reading.bind(1, r.channel).bind(2, r.time).bind(3, r.x).bind(4, r.w).bind(5, r.y).bind(6, bits)
                 .bind(7, r.status).bind(8, r.mark).bind(9, r.quality).run();
        break;
      }
      case Op::Kind::entry: {
        const JournalRow& e = op.entry;
        entry.bind(1, e.id).bind(2, e.time).bind(3, e.kind).bind(4, e.channel);
        entry.bind_text_or_null(5, e.origin).bind(6, e.who).bind_text_or_null(7, e.code).bind(8, e.before).bind(9, e.value);
        entry.bind_text_or_null(10, e.outcome).bind_text_or_null(11, e.reason);
        // Left unbound when absent, which stores NULL; run cleared the bindings after the row
        // before.
        if (e.resolved) entry.bind(12, *e.resolved);
        entry.bind_text_or_null(13, e.alarm).bind_text_or_null(14, e.state);
        if (e.alarm_id) entry.bind(15, *e.alarm_id);
        rc = entry.run();
        break;
      }
      case Op::Kind::outcome:
        outcome.bind(1, op.entry.id).bind(2, op.entry.outcome).bind_text_or_null(3, op.entry.reason);
        rc = outcome.bind(4, op.entry.resolved.value_or(0)).run();
        break;
      case Op::Kind::name: rc = name.bind(1, op.entry.channel).bind(2, op.entry.who).run(); break;
    }
    if (rc != SQLITE_DONE) {
      // The reason is taken before the rollback, which would overwrite the connection's last
      // error. One bad row undoes the whole batch.
      const std::string why = reason_of(db_, rc);
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      fail(why);
      return;
    }
  }
  exec("COMMIT");
}

bool HistoryStore::prune_step(int64_t now) {
  // Deletes at most one step of old readings and returns true if another may be needed; false
  // means nothing is over the limits or the step failed.
  const int64_t oldest_kept = now - static_cast<int64_t>(options_.retention_days) * kDayMs;
  Statement first(db_, "SELECT min(time) FROM reading");
  Statement used(db_, "SELECT (SELECT page_count FROM pragma_page_count) - (SELECT freelist_count FROM "
                      "pragma_freelist_count), (SELECT page_size FROM pragma_page_size)");
  Statement before(db_, "DELETE FROM reading WHERE channel=?1 AND time<?2");
  Statement journal(db_, "DELETE FROM journal WHERE time<?1");
  if (!first || !used || !before || !journal) {
    fail(reason_of(db_, sqlite3_errcode(db_)));
    return false;
  }
  // min over an empty table still gives a row, holding NULL: no readings, nothing to prune.
  if (first.step() != SQLITE_ROW || first.null(0)) return false;
  const int64_t oldest = first.column(0);
  // Steps past the single row and resets, so that this select is not left open during the deletes.
  first.run();
  // By age; else, while the pages in use exceed the limit, by size (freed
  // pages are used again, so the file stops growing).
  int64_t cut = 0;
  if (oldest < oldest_kept) {
    // One day from the oldest reading, but not past the retention limit. With 400 days kept and
    // the oldest 410 days old, the cut is at 409 days, then 408, until the last step stops at 400.
    cut = std::min(oldest_kept, oldest + kDayMs);
  } else {
    if (used.step() != SQLITE_ROW) return false;
    // Pages in use times page size; free pages are left out, or the size would not fall after a
    // delete and the pruning would go on until no reading was left.
    const int64_t bytes = used.column(0) * used.column(1);
    used.run();
    if (bytes <= static_cast<int64_t>(options_.max_mb) * 1024 * 1024) return false;
    // Over the size limit, the oldest day goes even though it is within the retention time.
    cut = oldest + kDayMs;
  }
  if (!exec("BEGIN")) return false;
  // Per channel, along the readings' key.
  for (int ch = 0; ch <= kHistoryChannelsMax; ++ch) {
    // Time alone is not the start of the key (channel, time), so one delete by time would scan the
    // whole table.
    if (const int rc = before.bind(1, ch).bind(2, cut).run(); rc != SQLITE_DONE) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      fail(reason_of(db_, rc));
      return false;
    }
  }
  // The journal goes by age alone, even in a step that cuts readings for size, so sets and alarms
  // outlast the readings around them.
  if (const int rc = journal.bind(1, oldest_kept).run(); rc != SQLITE_DONE) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    fail(reason_of(db_, rc));
    return false;
  }
  // True after a commit, so run comes back shortly for the next day; a failed commit gives false.
  return exec("COMMIT");
}

}  // namespace tempbus
