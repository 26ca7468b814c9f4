#pragma once
// The tables of the history store, as the gateway makes them and the jobs
// and the sqlite3 shell read them. Times are milliseconds since 1970 (UTC).
//
//   reading   one row per channel and time: X, W, Y, the status bits (bits:
//             1 alarm low, 2 alarm high, 4 sensor error), the switching
//             output word E4 (status), the mark and the
//             quality (0 good, 1 stale, 2 sensor_error, 3 no_data, 4 line_lost);
//             keyed by channel and time, so a day of one channel is one range
//   channel   the channel's name as configured
//   journal   one row per set (its latest outcome) and per alarm raised, cleared
//             or acknowledged (alarm_id: the alarm's id, in each of its rows)
//   readings  a view of `reading` with readable times and names
#include "state/state.h"

namespace tempbus {

inline constexpr int kBitAlarmLow = 1;
inline constexpr int kBitAlarmHigh = 2;
inline constexpr int kBitSensorError = 4;
inline constexpr int kHistoryChannelsMax = kChannelRows - 1;

// The columns added since the first stores were made, added to an older one.
struct AddedColumn {
  const char* table;
  const char* column;
  const char* type;
};
inline constexpr AddedColumn kAddedColumns[] = {{"journal", "alarm_id", "INTEGER"}};

inline constexpr const char* kHistorySchema = R"sql(
CREATE TABLE IF NOT EXISTS reading(
  channel INTEGER NOT NULL, time INTEGER NOT NULL,
  x INTEGER, w INTEGER, y INTEGER, bits INTEGER, status INTEGER, mark INTEGER, quality INTEGER,
  PRIMARY KEY(channel, time)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS channel(channel INTEGER PRIMARY KEY, name TEXT);
CREATE TABLE IF NOT EXISTS journal(
  id INTEGER PRIMARY KEY, time INTEGER NOT NULL, kind TEXT NOT NULL, channel INTEGER,
  origin TEXT, who TEXT, code TEXT, before INTEGER, value INTEGER,
  outcome TEXT, reason TEXT, resolved INTEGER, alarm TEXT, state TEXT, alarm_id INTEGER);
CREATE INDEX IF NOT EXISTS journal_by_time ON journal(time);
CREATE VIEW IF NOT EXISTS readings AS
  SELECT strftime('%Y-%m-%dT%H:%M:%f', time / 1000.0, 'unixepoch', 'localtime') AS time, reading.channel,
         channel.name, x, w, y, status, bits & 1 AS alarm_low, (bits >> 1) & 1 AS alarm_high, (bits >> 2) & 1 AS sensor_error,
         CASE quality WHEN 0 THEN 'good' WHEN 1 THEN 'stale' WHEN 2 THEN 'sensor_error' WHEN 3 THEN 'no_data'
                      ELSE 'line_lost' END AS quality
  FROM reading LEFT JOIN channel USING (channel);
)sql";

}  // namespace tempbus
