#include "history/history_feed.h"

#include <cmath>
#include <cstdlib>

#include "records/records.h"

namespace tempbus {

namespace {

// The parameter columns a set can change: K0 to W.
constexpr int kFirstSetColumn = kColK0;
constexpr int kLastSetColumn = kColW;

bool moved(int16_t a, int16_t b, double deadband) { return std::abs(a - b) > deadband; }

}  // namespace

HistoryFeed::HistoryFeed(Core& core, HistoryStore& store, Clock& clock, double deadband, LogSink log)
    : core_(core), store_(store), clock_(clock), deadband_(deadband), log_(std::move(log)) {
  observer_ = core_.observers.add([this](const LinkEvent& e) { heard(e); });
  sets_listener_ = core_.sets.listen([this](const SetRecord& r) { set_event(r); });
  // The alarms' ids go on from the highest the store holds.
  core_.alarms.seed(static_cast<AlarmId>(store_.next_alarm_id()));
  alarms_listener_ = core_.alarms.listen([this](const AlarmRecord& a) { alarm_event(a); });
  for (int ch = 1; ch <= kMaxChannels; ++ch) take_parameters(ch);
  tell_failure();
}

HistoryFeed::~HistoryFeed() {
  core_.observers.remove(observer_);
  core_.sets.unlisten(sets_listener_);
  core_.alarms.unlisten(alarms_listener_);
}

void HistoryFeed::tell_failure() {
  if (std::string f = store_.failure(); !f.empty() && log_) log_(f);
}

void HistoryFeed::heard(const LinkEvent& e) {
  const double now = core_.pace().now();
  const int64_t wall = epoch_ms(clock_.wall());
  switch (e.kind) {
    case LinkEvent::Kind::reply_accepted: reading(e.channel, now, wall); break;
    case LinkEvent::Kind::write_verified:
    case LinkEvent::Kind::write_failed: take_parameters(e.channel); break;
    default: break;
  }
  tell_failure();
}

void HistoryFeed::take_parameters(int ch) {
  if (ch < 1 || ch > kMaxChannels) return;
  // A channel marked for writing holds what a face asked, not the controller's values.
  if (core_.st.par(ch, kColMark) == kMarkWrite) return;
  Channel& c = channels_[static_cast<std::size_t>(ch)];
  c.controller = core_.st.par.cells[static_cast<std::size_t>(ch)];
  c.asked = c.controller;
}

void HistoryFeed::reading(int ch, double now, int64_t wall) {
  if (ch < 1 || ch > kMaxChannels) return;
  Channel& c = channels_[static_cast<std::size_t>(ch)];
  take_parameters(ch);
  const ChannelReport r = channel_report(core_.st, core_.link, core_.settings, ch, now);
  if (r.name != c.name) {
    c.name = r.name;
    store_.name_channel(ch, r.name);
  }
  if (!r.has_values) return;
  ReadingRow row;
  row.time = wall - static_cast<int64_t>(r.values_age.value_or(0) * 1000);
  row.channel = ch;
  row.x = r.x;
  row.w = r.w;
  row.y = r.y;
  row.alarm_low = r.alarm_low;
  row.alarm_high = r.alarm_high;
  row.sensor_error = r.sensor_error;
  row.status = r.status;
  row.mark = r.mark;
  row.quality = static_cast<int>(r.quality);
  const std::optional<ReadingRow>& w = c.written;
  const bool changed = !w || moved(row.x, w->x, deadband_) || moved(row.w, w->w, deadband_) ||
                       moved(row.y, w->y, deadband_) || row.alarm_low != w->alarm_low ||
                       row.alarm_high != w->alarm_high || row.sensor_error != w->sensor_error || row.status != w->status ||
                       row.mark != w->mark || row.quality != w->quality;
  if (changed || now - c.written_at >= kHistoryRowEvery) {
    store_.add(row);
    c.written = row;
    c.written_at = now;
  }
}

// An alarm's raise, clear or acknowledgement: one entry each, under the
// alarm's id; an acknowledgement names the face and who.
void HistoryFeed::alarm_event(const AlarmRecord& a) {
  JournalRow e;
  e.id = store_.next_id();
  e.time = epoch_ms(clock_.wall());
  e.kind = "alarm";
  e.channel = a.alarm.channel;
  e.alarm = alarm_name(a.alarm.kind);
  e.state = alarm_stage_name(a.stage);
  e.alarm_id = static_cast<int64_t>(a.alarm.id);
  if (a.stage == AlarmStage::acknowledged) {
    e.origin = origin_name(a.alarm.acknowledged_from);
    e.who = a.alarm.acknowledged_by;
  }
  store_.add(e);
  tell_failure();
}

void HistoryFeed::set_event(const SetRecord& r) {
  const int64_t wall = epoch_ms(clock_.wall());
  const bool known = r.channel >= 1 && r.channel <= kMaxChannels;
  Channel* c = known ? &channels_[static_cast<std::size_t>(r.channel)] : nullptr;
  if (r.stage == SetStage::ended && r.outcome != SetOutcome::refused) {
    const auto it = journalled_.find(r.ticket);
    if (it == journalled_.end()) return;  // stored before the feed began
    store_.resolve(it->second, r.channel, std::string(outcome_name(r.outcome)), r.reason, wall);
    journalled_.erase(it);
    return;
  }
  JournalRow j;
  j.id = store_.next_id();
  j.time = wall;
  j.kind = "write";
  j.channel = r.channel;
  j.origin = origin_name(r.origin);
  j.who = r.who;
  if (r.stage == SetStage::ended) {
    // Refused before anything was stored: what the controller held and what
    // was asked, as far as the set named them.
    if (known && r.column > 0 && r.column < kColumns) {
      const std::string code = parameter_code(core_.st, r.column);
      j.code = code.empty() ? "column " + std::to_string(r.column) : code;
      j.before = r.before;
      if (std::isfinite(r.asked) && std::abs(r.asked) < 1e9) j.value = static_cast<int>(std::lround(r.asked));
    }
    j.outcome = outcome_name(r.outcome);
    j.reason = r.reason;
    j.resolved = wall;
    store_.add(j);
    return;
  }
  if (!c) return;
  const Row& now = core_.st.par.cells[static_cast<std::size_t>(r.channel)];
  if (r.column != 0) {
    // One code: what the controller held before and what was stored.
    const std::string code = parameter_code(core_.st, r.column);
    j.code = code.empty() ? "column " + std::to_string(r.column) : code;
    j.before = r.before;
    j.value = r.stored;
  } else {
    // A whole parameter set (a file): the codes it changed since the last
    // set, against what the controller held before.
    int changed = 0;
    for (int col = kFirstSetColumn; col <= kLastSetColumn; ++col) {
      const auto i = static_cast<std::size_t>(col);
      if (now[i] == c->asked[i]) continue;
      const std::string code = parameter_code(core_.st, col);
      j.code += (j.code.empty() ? "" : ",") + (code.empty() ? "column " + std::to_string(col) : code);
      j.before = c->controller[i];
      j.value = now[i];
      ++changed;
    }
    if (changed != 1) j.before = j.value = std::nullopt;
  }
  c->asked = now;
  j.outcome = "pending";
  journalled_[r.ticket] = j.id;
  store_.add(j);
}

}  // namespace tempbus
