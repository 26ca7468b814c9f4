/*
 * Combines the parameter table, the arrival times of replies and the channel's settings into one
 * snapshot of a channel, and turns values, times and names into their published form. record_fresh
 * stamps each accepted reply; channel_report later turns those stamps into ages, availability and
 * quality, so both need the same monotonic clock. A report is computed anew at each call and
 * changes neither the state nor the link.
 */
#include "link/channel_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/cp437.h"
#include "platform/local_time.h"
#include "state/param_fields.h"
#include "state/status_bits.h"

namespace tempbus {

namespace {

std::optional<double> age(const std::optional<double>& since, double now) {
  if (!since) return std::nullopt;
  // A stamp later than `now` counts as age 0, never as a negative age.
  return now > *since ? now - *since : 0.0;
}

}  // namespace

double scaled_value(int16_t raw, double scale) {
  int decimals = 0;
  // Counts how often the scale must be multiplied by ten to become whole: 0.25, 2.5, 25 gives 2
  // decimals, so raw 7 becomes round(175) / 100 = 1.75. The tolerance absorbs binary rounding, and
  // a scale such as 1/3 stops at 9.
  for (double s = std::fabs(scale); decimals < 9 && std::fabs(s - std::round(s)) > 1e-9 * std::max(1.0, s); s *= 10)
    ++decimals;
  const double factor = std::pow(10.0, decimals);
  return std::round(raw * scale * factor) / factor;
}

std::string_view quality_name(Quality q) {
  switch (q) {
    case Quality::good: return "good";
    case Quality::stale: return "stale";
    case Quality::sensor_error: return "sensor_error";
    case Quality::no_data: return "no_data";
    case Quality::line_lost: return "line_lost";
  }
  return "no_data";
}

std::string iso_time(const WallTime& t, double seconds_before) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  // 10:00:05 less 7.6 s gives second 5 - 8 = -3, which becomes 09:59:57.
  tm.tm_sec = t.second - static_cast<int>(std::lround(seconds_before));
  // The fields are normalised (a second count below zero steps back across
  // minutes, days and a change of the offset).
  long offset = 0;
  local_epoch(tm, &offset);
  char zone[8];
  offset_text(zone, offset);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
  return text;
}

std::string_view mark_text(int16_t mark) {
  switch (mark) {
    case kMarkRead: return "D";
    case kMarkWrite: return "A";
    case kMarkVerify: return "?";
    default: return "";
  }
}

void record_fresh(LinkState& link, const Request& answered, int ch, double now) {
  ChannelFreshness& f = link.fresh.at(static_cast<std::size_t>(ch));
  // A reply of another kind, such as a write's acknowledgement, moves only this stamp: the channel
  // stays available while its values go on ageing.
  f.reply = now;
  if (answered.kind == RequestKind::ProcessValues) f.values = now;
  if (answered.kind == RequestKind::Parameters) f.params = now;
}

ChannelReport channel_report(const State& st, const LinkState& link, const ChannelSettingsTable& settings, int ch,
                             double now) {
  const ParTable& par = st.par;
  const ChannelFreshness& f = link.fresh.at(static_cast<std::size_t>(ch));
  const ChannelSettings& set = settings.at(static_cast<std::size_t>(ch));
  ChannelReport r;
  r.channel = ch;
  r.name = std::string(trim_blanks(cp437_to_utf8(st.chan_name.at(static_cast<std::size_t>(ch)))));
  r.unit = !set.unit.empty() ? set.unit : (bit(par(ch, kColK7), 3) ? "°F" : "°C");
  r.scale = set.scale;
  r.publish = set.publish;
  r.has_values = f.values.has_value();
  r.has_params = f.params.has_value();
  r.x = par(ch, kColX);
  r.y = par(ch, kColY);
  r.w = par(ch, kColW);
  r.l_minus = par(ch, kColLMinus);
  r.l_plus = par(ch, kColLPlus);
  r.status = par(ch, kColE4);
  r.alarm_low = low_alarm(par(ch, kColE4));
  r.alarm_high = high_alarm(par(ch, kColE4));
  // The bar graph shows a cold-junction fault as a sensor error too.
  r.sensor_error = sensor_error(par(ch, kColE3)) || cold_junction_error(par(ch, kColE3));
  r.values_age = age(f.values, now);
  r.params_age = age(f.params, now);
  const std::optional<double> reply_age = age(f.reply, now);
  const bool line_up = link.status != LinkStatus::lost;
  r.available = line_up && reply_age && *reply_age < kStaleAfter;
  // The first match wins, so values 12 s old with a sensor fault are stale, not sensor_error. The
  // has_values test must come before values_age is dereferenced.
  if (!line_up)
    r.quality = Quality::line_lost;
  else if (!r.has_values)
    r.quality = Quality::no_data;
  else if (*r.values_age >= kStaleAfter)
    r.quality = Quality::stale;
  else if (r.sensor_error)
    r.quality = Quality::sensor_error;
  else
    r.quality = Quality::good;
  r.last_write = link.writes.at(static_cast<std::size_t>(ch)).result;
  r.mark = par(ch, kColMark);
  return r;
}

std::string network_name(const State& st, const ChannelReport& r, std::string_view bus) {
  // The default is compared with the stored name, since r.name has already been converted and
  // trimmed.
  if (r.name.empty() || st.chan_name.at(static_cast<std::size_t>(r.channel)) == default_channel_name(r.channel))
    return std::string(bus) + " channel " + std::to_string(r.channel);
  return r.name;
}

}  // namespace tempbus
