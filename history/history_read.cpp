/*
 * Reads a history store through a read-only SQLite connection that lives as long as the reader.
 * The constructor proves that the file is a store, so the two queries can count on its tables.
 * Both queries bind channel and time bounds, then hand each row to the caller's function while the
 * statement is still open, so a long range is not gathered in memory. Failures come out as
 * OperationError with the path in front.
 */
#include "history/history_read.h"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>

#include "history/history_schema.h"
#include "link/channel_report.h"
#include "platform/errors.h"

namespace tempbus {

namespace {

// SQLite gives a null pointer for NULL, which the store writes for most empty texts; it turns back
// into an empty string here.
std::string text_column(sqlite3_stmt* s, int i) {
  const unsigned char* t = sqlite3_column_text(s, i);
  return t ? reinterpret_cast<const char*>(t) : "";
}

std::optional<int> int_column(sqlite3_stmt* s, int i) {
  // sqlite3_column_int gives 0 for NULL, so the type is asked first: a stored 0 and no value must
  // stay apart.
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int(s, i);
}

}  // namespace

HistoryReader::HistoryReader(const std::string& path) : path_(path) {
  const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
  // Closes the connection before throwing, since the destructor does not run for a constructor
  // that throws. SQLite's message is already copied into `why` by then, so closing cannot take it
  // away.
  auto refuse = [&](const std::string& why) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw OperationError(path + ": " + why);
  };
  if (rc != SQLITE_OK) refuse(rc == SQLITE_CANTOPEN ? "cannot be opened (is there such a file?)" : sqlite3_errstr(rc));
  // Wait up to two seconds for a lock held elsewhere before a query fails as busy.
  sqlite3_busy_timeout(db_, 2000);
  // A file that is not a database, or a database without the store's tables.
  sqlite3_stmt* s = nullptr;
  // Opening does not yet read the file's content, so a file of another kind shows itself here or
  // at the first step. Both places therefore check for SQLITE_NOTADB.
  if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_schema WHERE name IN ('reading', 'journal')", -1, &s,
                         nullptr) != SQLITE_OK) {
    const int code = sqlite3_errcode(db_);
    refuse(code == SQLITE_NOTADB ? "not a history store (not an SQLite database)" : sqlite3_errmsg(db_));
  }
  const int step = sqlite3_step(s);
  const int tables = step == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
  // Finalized before any refusal, as sqlite3_close does not close a connection that still has a
  // statement.
  sqlite3_finalize(s);
  if (step != SQLITE_ROW) refuse(sqlite3_errcode(db_) == SQLITE_NOTADB ? "not a history store (not an SQLite database)"
                                                                       : sqlite3_errmsg(db_));
  // Both names must be there: a database with a journal table but no reading table counts 1 and is
  // refused.
  if (tables != 2) refuse("not a history store (it has no readings and no journal)");
}

HistoryReader::~HistoryReader() { sqlite3_close(db_); }

void HistoryReader::readings(const HistoryQuery& q,
                             const std::function<void(const ReadingRow&, const std::string&)>& row) {
  sqlite3_stmt* s = nullptr;
  // One channel is one range of the readings' key; the condition names it
  // plainly so that the range is what SQLite reads.
  const std::string sql =
      std::string("SELECT reading.channel, time, x, w, y, bits, mark, quality, coalesce(name, ''), status FROM reading "
                  "LEFT JOIN channel USING (channel) WHERE ") +
      (q.channel != 0 ? "reading.channel = ?1" : "?1 = 0") + " AND time >= ?2 AND time < ?3 ORDER BY reading.channel, time";
  // ?1 stands in either form of the condition, so the bindings below are the same. For channel 0
  // it reads 0 = 0, which lets all channels through; for channel 3 it limits the key to that
  // channel.
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
    throw OperationError(path_ + ": " + sqlite3_errmsg(db_));
  sqlite3_bind_int(s, 1, q.channel);
  // An absent bound becomes the end of the integer range. The range is half open: since 1000 and
  // until 2000 take a row at 1000 but not one at 2000, so adjoining ranges share no row.
  sqlite3_bind_int64(s, 2, q.since.value_or(INT64_MIN));
  sqlite3_bind_int64(s, 3, q.until.value_or(INT64_MAX));
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    ReadingRow r;
    r.channel = sqlite3_column_int(s, 0);
    r.time = sqlite3_column_int64(s, 1);
    r.x = static_cast<int16_t>(sqlite3_column_int(s, 2));
    r.w = static_cast<int16_t>(sqlite3_column_int(s, 3));
    r.y = static_cast<int16_t>(sqlite3_column_int(s, 4));
    // The three flags share one number, as the store packed them: 5 is alarm low (1) with sensor
    // error (4), and alarm high (2) is off.
    const int bits = sqlite3_column_int(s, 5);
    r.alarm_low = (bits & kBitAlarmLow) != 0;
    r.alarm_high = (bits & kBitAlarmHigh) != 0;
    r.sensor_error = (bits & kBitSensorError) != 0;
    r.mark = static_cast<int16_t>(sqlite3_column_int(s, 6));
    r.quality = sqlite3_column_int(s, 7);
    r.status = static_cast<int16_t>(sqlite3_column_int(s, 9));
    row(r, text_column(s, 8));
  }
  // Anything but SQLITE_DONE ended the loop early. The message is copied before the statement is
  // finalized; the caller may already have had some rows when the error is thrown.
  const std::string why = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_finalize(s);
  if (!why.empty()) throw OperationError(path_ + ": " + why);
}

void HistoryReader::journal(const HistoryQuery& q, const std::function<void(const JournalEntry&)>& entry) {
  sqlite3_stmt* s = nullptr;
  // A store no gateway of this version has opened yet lacks the columns
  // added since; they read as empty. (The reader never changes the file.)
  std::string added;
  // NULL takes the place of a missing column, so the positions read below stay the same for an
  // older store.
  for (const AddedColumn& c : kAddedColumns) added += std::string(", ") + (has_column(c) ? c.column : "NULL");
  const std::string sql =
      "SELECT id, time, kind, channel, origin, who, code, before, value, outcome, reason, resolved, alarm, state" +
      added +
      " FROM journal WHERE (?1 = 0 OR channel = ?1) AND time >= ?2 AND time < ?3 AND (?4 = '' OR kind = ?4) "
      "ORDER BY id";
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
    throw OperationError(path_ + ": " + sqlite3_errmsg(db_));
  sqlite3_bind_int(s, 1, q.channel);
  sqlite3_bind_int64(s, 2, q.since.value_or(INT64_MIN));
  sqlite3_bind_int64(s, 3, q.until.value_or(INT64_MAX));
  // An empty kind makes the first half of its condition true, so writes and alarms both come
  // through.
  sqlite3_bind_text(s, 4, q.kind.c_str(), -1, SQLITE_TRANSIENT);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    JournalEntry e;
    e.id = sqlite3_column_int64(s, 0);
    e.time = sqlite3_column_int64(s, 1);
    e.kind = text_column(s, 2);
    e.channel = sqlite3_column_int(s, 3);
    e.origin = text_column(s, 4);
    e.who = text_column(s, 5);
    e.code = text_column(s, 6);
    e.before = int_column(s, 7);
    e.value = int_column(s, 8);
    e.outcome = text_column(s, 9);
    e.reason = text_column(s, 10);
    // Read as 64 bits instead of through int_column, because milliseconds since 1970 do not fit an
    // int.
    if (sqlite3_column_type(s, 11) != SQLITE_NULL) e.resolved = sqlite3_column_int64(s, 11);
    e.alarm = text_column(s, 12);
    e.state = text_column(s, 13);
    if (sqlite3_column_type(s, 14) != SQLITE_NULL) e.alarm_id = sqlite3_column_int64(s, 14);
    e.set_id = text_column(s, 15);
    entry(e);
  }
  const std::string why = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_finalize(s);
  if (!why.empty()) throw OperationError(path_ + ": " + why);
}

bool HistoryReader::has_column(const AddedColumn& c) {
  sqlite3_stmt* s = nullptr;
  const std::string sql =
      std::string("SELECT count(*) FROM pragma_table_info('") + c.table + "') WHERE name = '" + c.column + "'";
  bool has = false;
  // A failed query counts as a missing column, which the journal then reads as NULL.
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    has = sqlite3_column_int(s, 0) > 0;
  sqlite3_finalize(s);
  return has;
}

}  // namespace tempbus
