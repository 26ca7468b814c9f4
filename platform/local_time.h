#pragma once
// Local civil time by a cached offset from UTC. The C library looks at the
// zone file at every localtime_r and mktime; a gateway stamps every reading,
// so the offset is asked of the library once for each minute a time stamp
// falls in (zones change their offset only at a minute's turn) and the fields
// are computed from it.
#include <cstdint>
#include <ctime>

#include "platform/clock.h"

namespace tempbus {

namespace local_time_detail {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
constexpr int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace local_time_detail

// Seconds east of UTC at epoch second `t`.
inline long utc_offset_at(std::time_t t) {
  struct Cache {
    int64_t minute = INT64_MIN;
    long offset = 0;
  };
  thread_local Cache cache;
  const int64_t minute = local_time_detail::floor_div(static_cast<int64_t>(t), 60);
  if (minute != cache.minute) {
    std::tm tm{};
    const std::time_t at = static_cast<std::time_t>(minute * 60);
    cache.offset = localtime_r(&at, &tm) ? tm.tm_gmtoff : 0;
    cache.minute = minute;
  }
  return cache.offset;
}

// The fields of `t` at `offset` seconds east of UTC (tm_isdst left 0).
inline std::tm civil_fields(std::time_t t, long offset) {
  using namespace local_time_detail;
  const int64_t s = static_cast<int64_t>(t) + offset;
  const int64_t z = floor_div(s, 86400) + 719468;
  const int64_t secs = s - floor_div(s, 86400) * 86400;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  std::tm tm{};
  tm.tm_year = static_cast<int>(y - 1900);
  tm.tm_mon = static_cast<int>(m - 1);
  tm.tm_mday = static_cast<int>(d);
  tm.tm_hour = static_cast<int>(secs / 3600);
  tm.tm_min = static_cast<int>(secs / 60 % 60);
  tm.tm_sec = static_cast<int>(secs % 60);
  tm.tm_wday = static_cast<int>(((floor_div(s, 86400) + 4) % 7 + 7) % 7);
  tm.tm_yday = static_cast<int>(days_from_civil(y, m, d) - days_from_civil(y, 1, 1));
  tm.tm_gmtoff = offset;
  return tm;
}

// "+01:00": the offset as an ISO 8601 time stamp ends, into `text` (7 bytes).
inline void offset_text(char* text, long offset) {
  const long a = offset < 0 ? -offset : offset;
  const long h = a / 3600 % 100, m = a / 60 % 60;
  text[0] = offset < 0 ? '-' : '+';
  text[1] = static_cast<char>('0' + h / 10);
  text[2] = static_cast<char>('0' + h % 10);
  text[3] = ':';
  text[4] = static_cast<char>('0' + m / 10);
  text[5] = static_cast<char>('0' + m % 10);
  text[6] = 0;
}

// What localtime_r gives for `t`; `offset` receives the offset from UTC.
inline std::tm local_fields(std::time_t t, long* offset = nullptr) {
  const long off = utc_offset_at(t);
  if (offset) *offset = off;
  return civil_fields(t, off);
}

// The epoch second of local civil fields, like mktime with tm_isdst -1: the
// fields may lie out of their ranges (a second count below zero steps back
// across minutes, days and a change of the offset). `tm` is normalised, and
// `offset` receives the offset from UTC at that time.
inline std::time_t local_epoch(std::tm& tm, long* offset = nullptr) {
  using namespace local_time_detail;
  const int64_t months = static_cast<int64_t>(tm.tm_year) * 12 + tm.tm_mon;
  const int64_t y = floor_div(months, 12) + 1900;
  const int64_t m = months - floor_div(months, 12) * 12 + 1;
  const int64_t as_utc = (days_from_civil(y, m, 1) + tm.tm_mday - 1) * 86400 + int64_t{tm.tm_hour} * 3600 +
                         int64_t{tm.tm_min} * 60 + tm.tm_sec;
  // The offset at the instant the fields name: asked at the guess and again
  // at the instant it leads to, which settles unless the fields fall into a
  // gap or an overlap of a change.
  const long first = utc_offset_at(static_cast<std::time_t>(as_utc));
  const long off = utc_offset_at(static_cast<std::time_t>(as_utc - first));
  const auto t = static_cast<std::time_t>(as_utc - off);
  long now_off = 0;
  tm = local_fields(t, &now_off);
  if (offset) *offset = now_off;
  return t;
}

// The epoch seconds of a reading of the wall clock (local time), to its
// hundredth of a second.
inline double wall_epoch_seconds(const WallTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return static_cast<double>(local_epoch(tm)) + t.hundredths / 100.0;
}

}  // namespace tempbus
