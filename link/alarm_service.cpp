#include "link/alarm_service.h"

#include <algorithm>

#include "link/channel_report.h"
#include "link/core.h"

namespace tempbus {

std::string_view alarm_name(AlarmKind k) {
  switch (k) {
    case AlarmKind::low: return "low";
    case AlarmKind::high: return "high";
    case AlarmKind::sensor_error: return "sensor_error";
    case AlarmKind::silent: return "silent";
    case AlarmKind::line: return "line";
  }
  return "low";
}

std::string_view alarm_stage_name(AlarmStage s) {
  switch (s) {
    case AlarmStage::raised: return "raised";
    case AlarmStage::cleared: return "cleared";
    case AlarmStage::acknowledged: return "acknowledged";
  }
  return "raised";
}

double AlarmService::now() const { return core_.pacer ? core_.pace().now() : 0; }

void AlarmService::heard(const LinkEvent& e) {
  const double t = now();
  switch (e.kind) {
    case LinkEvent::Kind::reply_accepted: {
      if (e.channel < 1 || e.channel > kMaxChannels) break;
      const ChannelReport r = channel_report(core_.st, core_.link, core_.settings, e.channel, t);
      if (r.has_values) {
        follow(AlarmKind::low, e.channel, r.alarm_low, t);
        follow(AlarmKind::high, e.channel, r.alarm_high, t);
        follow(AlarmKind::sensor_error, e.channel, r.sensor_error, t);
      }
      look_for_silence(t);
      break;
    }
    case LinkEvent::Kind::line_lost:
    case LinkEvent::Kind::line_silent: follow(AlarmKind::line, 0, true, t); break;
    case LinkEvent::Kind::line_back: follow(AlarmKind::line, 0, false, t); break;
    default: break;
  }
}

// Raises the alarm when it stands and is not raised, clears it when it no
// longer stands and is.
void AlarmService::follow(AlarmKind kind, int channel, bool standing, double t) {
  const auto it = std::find_if(active_.begin(), active_.end(),
                               [&](const Alarm& a) { return a.kind == kind && a.channel == channel; });
  const bool raised = it != active_.end();
  if (raised == standing) return;
  AlarmRecord rec;
  rec.time = t;
  if (standing) {
    Alarm a;
    a.id = next_id_++;
    a.kind = kind;
    a.channel = channel;
    a.raised = t;
    active_.push_back(a);
    rec.stage = AlarmStage::raised;
    rec.alarm = a;
  } else {
    rec.stage = AlarmStage::cleared;
    rec.alarm = *it;
    rec.alarm.cleared = t;
    active_.erase(it);
  }
  listeners_.tell(rec);
}

// A channel that answered and no longer does while the line is up has
// fallen silent; the line's own loss is its one alarm.
void AlarmService::look_for_silence(double t) {
  // Line pace's first sweep reads every parameter set before any module is
  // asked again: its channels are unheard for a while, not silent.
  const LineCursors& line = core_.link.line;
  if (core_.link.pace.pace == Pace::line && (line.sweep_due || !line.sweep.empty())) return;
  // Availability changes over seconds: a look a second is enough.
  if (t - silence_looked_ < 1.0) return;
  silence_looked_ = t;
  for (int ch = std::max<int>(1, core_.st.bus_first); ch <= std::min<int>(kMaxChannels, core_.st.bus_last); ++ch) {
    Watch& w = watch_[static_cast<std::size_t>(ch)];
    const ChannelReport r = channel_report(core_.st, core_.link, core_.settings, ch, t);
    if (r.available) {
      w.heard = true;
      follow(AlarmKind::silent, ch, false, t);
    } else if (w.heard && r.quality != Quality::line_lost && r.values_age.value_or(0) >= kAlarmSilentAfter) {
      follow(AlarmKind::silent, ch, true, t);
    }
  }
}

bool AlarmService::acknowledge(AlarmId id, SetOrigin origin, std::string who) {
  const auto it = std::find_if(active_.begin(), active_.end(), [&](const Alarm& a) { return a.id == id; });
  if (it == active_.end() || it->acknowledged) return false;
  it->acknowledged = true;
  it->acknowledged_from = origin;
  it->acknowledged_by = std::move(who);
  listeners_.tell(AlarmRecord{AlarmStage::acknowledged, *it, now()});
  return true;
}

}  // namespace tempbus
