// The times of the history jobs' options and rows, apart from the store's
// reader: the command line reads them without loading the history's module.
#include <cstdio>
#include <ctime>

#include "history/history_read.h"
#include "link/channel_report.h"
#include "platform/clock.h"

namespace tempbus {

// Cuts the time into whole seconds for localtime_r and a rest in milliseconds; the fraction
// appears only where the rest is not zero.
std::string iso_time_ms(int64_t ms) {
  int64_t seconds = ms / 1000;
  int64_t rest = ms % 1000;
  // Division truncates toward zero, so a time before 1970 leaves a negative rest: -1 gives second
  // 0 and rest -1, put right to second -1 and 999 ms.
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  const WallTime w{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
  std::string text = iso_time(w);
  if (rest != 0) {
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(rest));
    text.insert(19, frac);
  }
  return text;
}

std::optional<int64_t> parse_iso_time(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  int used = 0;
  // sscanf takes one-digit fields too; the count from %n holds the date to ten characters, so
  // 2026-1-2 is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || used != 10) return std::nullopt;
  std::size_t at = 10;
  if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
    int n = 0;
    if (std::sscanf(text.c_str() + at + 1, "%2d:%2d%n", &h, &mi, &n) != 2 || n != 5) return std::nullopt;
    at += 6;
    if (at < text.size() && text[at] == ':') {
      if (std::sscanf(text.c_str() + at + 1, "%2d%n", &s, &n) != 1 || n != 2) return std::nullopt;
      at += 3;
    }
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // Without a zone the time is local, and tm_isdst = -1 has mktime find out whether summer time
  // applies then.
  if (at == text.size()) {
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm)) * 1000;
  }
  int offset = 0;
  const std::string zone = text.substr(at);
  if (zone != "Z") {
    int oh = 0, om = 0, n = 0;
    if ((zone[0] != '+' && zone[0] != '-') || std::sscanf(zone.c_str() + 1, "%2d:%2d%n", &oh, &om, &n) != 2 ||
        n != 5 || zone.size() != 6 || oh > 23 || om > 59)
      return std::nullopt;
    // Local time east of Greenwich is ahead of UTC, so the offset is taken off: 10:00+01:30 gives
    // 5400 seconds and 08:30 UTC.
    offset = (oh * 60 + om) * 60 * (zone[0] == '-' ? -1 : 1);
  }
  return (static_cast<int64_t>(timegm(&tm)) - offset) * 1000;
}

}  // namespace tempbus
