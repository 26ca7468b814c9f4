/*
 * Judges the sets the faces hand in, stores them in the parameter table and keeps each accepted
 * one in flights_ until its end is known. A flight leaves when a newer set replaces it, when
 * heard() gets the link's write result, or when service() finds the channel re-read or the
 * deadline passed. Those ends and the refusals all pass through end(), which counts the outcome
 * and tells the listeners. service() has to be called again and again, as it alone stores held
 * sets and notices deadlines. Flights are taken out of flights_ before end() runs, because a
 * listener may call back into the service.
 */
#include "link/set_service.h"

#include <algorithm>
#include <cmath>

#include "link/core.h"
#include "state/edit.h"

namespace tempbus {

std::string_view origin_name(SetOrigin o) {
  switch (o) {
    case SetOrigin::console: return "console";
    case SetOrigin::file: return "file";
    case SetOrigin::mqtt: return "mqtt";
    case SetOrigin::modbus: return "modbus";
    case SetOrigin::web: return "web";
  }
  return {};
}

std::string_view outcome_name(SetOutcome o) {
  switch (o) {
    case SetOutcome::verified: return "verified";
    case SetOutcome::not_verified: return "not_verified";
    case SetOutcome::refused: return "refused";
    case SetOutcome::superseded: return "superseded";
  }
  return {};
}

bool network_origin(SetOrigin o) { return o == SetOrigin::mqtt || o == SetOrigin::modbus || o == SetOrigin::web; }

namespace {

// The enumerator's position is the index into the per-origin arrays, so allowed_'s initial values
// and kSetOrigins have to follow the order and number of SetOrigin.
std::size_t at(SetOrigin o) { return static_cast<std::size_t>(o); }

bool channel_ok(int ch) { return ch >= 1 && ch <= kMaxChannels; }

// Clamping comes before the cast because converting a double outside int16_t's range is undefined:
// 40000 becomes 32767. NaN and the infinities become 0.
int16_t raw_figure(double v) {
  const double r = std::nearbyint(v);
  if (!std::isfinite(r)) return 0;
  return static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
}

}  // namespace

void SetService::allow(SetOrigin origin, bool allowed, std::string why_not) {
  allowed_.at(at(origin)) = allowed;
  why_not_.at(at(origin)) = std::move(why_not);
}

// Without a pacer the time stands at 0, so a deadline of 0 + kVerifyTime is not reached and sets
// end only by a link result, a re-read or a newer set.
double SetService::now() const { return core_.pacer != nullptr ? core_.pacer->now() : 0; }

// The policy, in its order. The console and a file load have their own entry
// rules (the parameter view's limits as typed, the change box's field, the
// file's checks): their sets are taken as they come once the channel is one
// of the bus's.
SetRefusal SetService::judge(const SetRequest& r, int16_t& value, std::string& reason) const {
  // `value` is written only when the set is accepted, `reason` only when it is refused. Nothing is
  // stored or counted here, so a caller can judge a set without committing to it.
  const State& st = core_.st;
  // A face whose writes are off takes no set at all, whatever it names.
  if (!allowed_.at(at(r.origin))) {
    reason = why_not_.at(at(r.origin)).empty() ? "writes are off" : why_not_.at(at(r.origin));
    return SetRefusal::not_allowed;
  }
  if (!in_bus_range(st, r.channel)) {
    reason = "unknown channel " + std::to_string(r.channel) + " (the bus has channels " + std::to_string(st.bus_first) +
             " to " + std::to_string(st.bus_last) + ")";
    return SetRefusal::unknown_channel;
  }
  // The channel was checked above, so the index into the settings is at least 1 and within the
  // bus.
  if (network_origin(r.origin) && !core_.settings.at(static_cast<std::size_t>(r.channel)).publish) {
    reason = "channel " + std::to_string(r.channel) + " is not published (publish = false)";
    return SetRefusal::not_published;
  }
  // Column 0 stands for a whole record, which comes in through stored_whole, and the mark column
  // holds the state of the channel's write, not a value.
  if (r.column < 1 || r.column >= kColumns || r.column == kColMark) {
    reason = "the code cannot be set (a set takes W, L- or L+)";
    return SetRefusal::unknown_code;
  }
  // Local sets leave here rounded and clamped but not held to the view's limits. Only network sets
  // go on to check_set, which also narrows the columns to W, L- and L+.
  if (!network_origin(r.origin)) {
    value = raw_figure(r.value);
    return SetRefusal::none;
  }
  SetCheck check = check_set(st, r.channel, r.column, r.value);
  if (!check.accepted()) {
    reason = std::move(check.reason);
    return check.refusal;
  }
  value = check.value;
  return SetRefusal::none;
}

SetTicket SetService::refuse(const SetRequest& r, SetRefusal refusal, std::string reason) {
  SetTicket t;
  // A refusal uses up a ticket number too, so id 0 is left to mean a request that was dropped
  // untold.
  t.id = ++last_id_;
  t.refusal = refusal;
  t.reason = reason;
  // The request may name a channel or column that does not exist, so both are tested before they
  // index the per-channel flags or the parameter table.
  if (channel_ok(r.channel)) note_last(r.origin, r.channel, true);
  SetRecord rec;
  rec.ticket = t.id;
  rec.origin = r.origin;
  rec.who = r.who;
  rec.ref = r.ref;
  rec.channel = r.channel;
  rec.column = r.column;
  rec.asked = r.value;
  rec.refusal = refusal;
  if (channel_ok(r.channel) && r.column >= 0 && r.column < kColumns) rec.before = rec.held = core_.st.par(r.channel, r.column);
  end(std::move(rec), SetOutcome::refused, SetEnd::refused, std::move(reason));
  return t;
}

SetTicket SetService::submit(const SetRequest& r) {
  int16_t value = 0;
  std::string reason;
  if (const SetRefusal why = judge(r, value, reason); why != SetRefusal::none) return refuse(r, why, std::move(reason));
  Flight f;
  f.rec.ticket = ++last_id_;
  f.rec.origin = r.origin;
  f.rec.who = r.who;
  f.rec.ref = r.ref;
  f.rec.channel = r.channel;
  f.rec.column = r.column;
  f.rec.asked = r.value;
  f.rec.stored = value;
  // Provisional: store() sets it again when the set really goes into the table, which for a held
  // set is later.
  f.rec.before = core_.st.par(r.channel, r.column);
  f.deadline = now() + kVerifyTime;
  note_last(r.origin, r.channel, false);
  // The console's handlers and a file load run by the console's own rules
  // (a handler that needs a silent wire waits for it): theirs are stored at once.
  f.held = network_origin(r.origin) && core_.line_busy();
  // Stored before it joins flights_, so that store() finds only older sets to replace. The ticket
  // is filled afterwards because store() may correct `before`.
  if (!f.held) store(f);
  SetTicket t;
  t.id = f.rec.ticket;
  t.value = value;
  t.before = f.rec.before;
  t.held = f.held;
  flights_.push_back(std::move(f));
  return t;
}

std::vector<SetTicket> SetService::submit_all(std::span<const SetRequest> requests) {
  for (std::size_t i = 0; i < requests.size(); ++i) {
    int16_t value = 0;
    std::string reason;
    // All requests are judged before the first is stored. If the second of three is refused, three
    // tickets come back: the second with the refusal, the other two empty, and the table is
    // untouched.
    if (const SetRefusal why = judge(requests[i], value, reason); why != SetRefusal::none) {
      std::vector<SetTicket> out(requests.size());
      out[i] = refuse(requests[i], why, std::move(reason));
      return out;
    }
  }
  std::vector<SetTicket> out;
  for (const SetRequest& r : requests) out.push_back(submit(r));
  return out;
}

SetTicket SetService::reject(const SetRequest& r, SetRefusal refusal, std::string reason) {
  // A ticket with refusal `none` would read as accepted, so a face that gives no cause gets
  // `malformed`.
  return refuse(r, refusal == SetRefusal::none ? SetRefusal::malformed : refusal, std::move(reason));
}

SetTicket SetService::stored_whole(SetOrigin origin, std::string who, int channel) {
  SetTicket t;
  t.id = ++last_id_;
  if (!channel_ok(channel)) return t;
  // Every set in flight on the channel is replaced by the record.
  std::vector<SetRecord> replaced;
  std::erase_if(flights_, [&](const Flight& f) {
    // Held sets stay: they are not in the table yet and will be stored over this record once the
    // line is free.
    if (f.held || f.rec.channel != channel) return false;
    replaced.push_back(f.rec);
    return true;
  });
  for (SetRecord& rec : replaced) end(std::move(rec), SetOutcome::superseded, SetEnd::superseded, "replaced by a later set");
  Flight f;
  f.rec.ticket = t.id;
  f.rec.origin = origin;
  f.rec.who = std::move(who);
  f.rec.channel = channel;
  f.deadline = now() + kVerifyTime;
  note_last(origin, channel, false);
  flights_.push_back(f);
  tell_stored(f.rec);
  return t;
}

// A newer set on the same code of the channel (or a whole record) replaces
// the older one; the controller's value before the first of them stands.
void SetService::store(Flight& f) {
  SetRecord& rec = f.rec;
  std::vector<SetRecord> replaced;
  // Sets on different codes of a channel fly side by side: a new L- leaves a W in flight alone,
  // but replaces an older L- or a whole record. Held flights are passed over, which also spares
  // this set's own entry when service() stores it.
  std::erase_if(flights_, [&](const Flight& o) {
    if (o.held || o.rec.channel != rec.channel || (o.rec.column != rec.column && o.rec.column != 0)) return false;
    replaced.push_back(o.rec);
    return true;
  });
  // Read before store_edit overwrites it. If the controller had 200 and a set of 210 is still in
  // flight, the table already shows 210; a new set of 220 then takes over 200 from the one it
  // replaces.
  rec.before = core_.st.par(rec.channel, rec.column);
  for (const SetRecord& o : replaced)
    if (o.column == rec.column) {
      rec.before = o.before;
      break;
    }
  store_edit(core_.st.par, rec.channel, rec.column, rec.stored);
  f.held = false;
  // Ended after the store, so the replaced records report the new table value in `held`. Listeners
  // hear these ends before the new set's own store.
  for (SetRecord& o : replaced) end(std::move(o), SetOutcome::superseded, SetEnd::superseded, "replaced by a later set");
  tell_stored(rec);
}

void SetService::tell_stored(SetRecord rec) {
  rec.stage = SetStage::stored;
  rec.time = now();
  tell(rec);
}

void SetService::heard(const LinkEvent& e) {
  if (e.kind != LinkEvent::Kind::write_verified && e.kind != LinkEvent::Kind::write_failed) return;
  std::vector<SetRecord> done;
  std::erase_if(flights_, [&](const Flight& f) {
    if (f.held || f.rec.channel != e.channel) return false;
    done.push_back(f.rec);
    return true;
  });
  for (SetRecord& rec : done) {
    // A whole record has no single value to compare, so the link's write_verified alone decides
    // for it. A set of one code must also find its stored value in the table.
    const int16_t held = rec.column == 0 ? 0 : core_.st.par(rec.channel, rec.column);
    if (e.kind == LinkEvent::Kind::write_failed)
      end(std::move(rec), SetOutcome::not_verified, SetEnd::write_failed, "the controller did not take the change");
    else if (rec.column == 0 || held == rec.stored)
      end(std::move(rec), SetOutcome::verified, SetEnd::verified, "");
    else
      end(std::move(rec), SetOutcome::not_verified, SetEnd::read_back, "read back " + std::to_string(held));
  }
}

void SetService::service() {
  if (flights_.empty()) return;
  const double t = now();
  // The held sets, in the order they came, once RTS is down. store() may end
  // others, so each is looked up afresh.
  while (!core_.line_busy()) {
    const auto it = std::find_if(flights_.begin(), flights_.end(), [](const Flight& f) { return f.held; });
    if (it == flights_.end()) break;
    const SetId id = it->rec.ticket;
    // Works on a copy, because store() erases from flights_ and tells listeners, either of which
    // can move or remove the entry. The copy is written back under its ticket, if that is still
    // there; its cleared `held` lets the loop go on to the next one.
    Flight stored = *it;
    store(stored);
    const auto again = std::find_if(flights_.begin(), flights_.end(), [id](const Flight& f) { return f.rec.ticket == id; });
    if (again != flights_.end()) *again = std::move(stored);
  }
  std::vector<std::pair<SetRecord, bool>> done;  // ended; true: by its re-read
  std::erase_if(flights_, [&](const Flight& f) {
    if (f.held) return false;
    const int16_t mark = core_.st.par(f.rec.channel, kColMark);
    // Any mark other than these two means the channel is no longer being written or verified, so
    // the table value can be judged. A whole record is not ended this way: it waits for heard() or
    // its deadline.
    if (f.rec.column != 0 && mark != kMarkWrite && mark != kMarkVerify) {
      done.emplace_back(f.rec, true);
      return true;
    }
    if (t >= f.deadline) {
      done.emplace_back(f.rec, false);
      return true;
    }
    return false;
  });
  for (auto& [rec, reread] : done) {
    // Read before `rec` is moved into end(), as both the comparison and the reason need it.
    const int16_t held = core_.st.par(rec.channel, rec.column);
    if (!reread)
      end(std::move(rec), SetOutcome::not_verified, SetEnd::no_read_back,
          "no read-back with the value within " + std::to_string(static_cast<int>(kVerifyTime)) + " s");
    else if (held == rec.stored)
      end(std::move(rec), SetOutcome::verified, SetEnd::verified, "");
    else
      end(std::move(rec), SetOutcome::not_verified, SetEnd::read_back, "read back " + std::to_string(held));
  }
}

double SetService::next_due() const {
  double due = kNever;
  for (const Flight& f : flights_) due = std::min(due, f.deadline);
  return due;
}

void SetService::end(SetRecord rec, SetOutcome outcome, SetEnd why, std::string reason) {
  rec.stage = SetStage::ended;
  rec.outcome = outcome;
  rec.end = why;
  rec.reason = std::move(reason);
  // Refreshed from the table for a single code; a whole record keeps 0.
  if (channel_ok(rec.channel) && rec.column > 0 && rec.column < kColumns) rec.held = core_.st.par(rec.channel, rec.column);
  rec.time = now();
  counts_.add(rec.origin, outcome);
  tell(rec);
}

void SetService::tell(const SetRecord& rec) {
  // A listener may change the list: what is told is the list as it was,
  // less whoever left since.
  const std::vector<Listener> told = listeners_;
  for (const Listener& l : told)
    if (std::any_of(listeners_.begin(), listeners_.end(), [&](const Listener& x) { return x.id == l.id; })) (*l.fn)(rec);
}

SetService::ListenerId SetService::listen(SetListener listener) {
  // Numbers are counted up before use, so the first listener gets 1 and 0 stays free for "none".
  listeners_.push_back(Listener{++last_listener_, std::make_shared<const SetListener>(std::move(listener))});
  return last_listener_;
}

void SetService::unlisten(ListenerId id) {
  std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
}

std::optional<SetOrigin> SetService::in_flight(int ch) const {
  // New flights are appended, so the search from the back meets the newest first. Held sets count
  // as in flight too.
  for (auto it = flights_.rbegin(); it != flights_.rend(); ++it)
    if (it->rec.channel == ch) return it->rec.origin;
  return std::nullopt;
}

bool SetService::last_refused(SetOrigin origin, int ch) const {
  return channel_ok(ch) && refused_last_.at(at(origin)).at(static_cast<std::size_t>(ch));
}

bool SetService::last_abandoned(SetOrigin origin, int ch) const {
  return channel_ok(ch) && abandoned_last_.at(at(origin)).at(static_cast<std::size_t>(ch));
}

void SetService::note_last(SetOrigin origin, int ch, bool refused) {
  refused_last_.at(at(origin)).at(static_cast<std::size_t>(ch)) = refused;
  // Any new set, stored, held or refused, clears the abandoned flag for its origin and channel.
  // Callers check the channel first, as at() throws when out of range.
  abandoned_last_.at(at(origin)).at(static_cast<std::size_t>(ch)) = false;
}

void SetService::found_abandoned(std::vector<AbandonedSet> sets) {
  // Entries with an impossible channel get no flag but stay in the list. The loop has to come
  // before the move, which empties `sets`.
  for (const AbandonedSet& a : sets)
    if (channel_ok(a.channel)) abandoned_last_.at(at(a.origin)).at(static_cast<std::size_t>(a.channel)) = true;
  abandoned_ = std::move(sets);
}

std::optional<SetOrigin> origin_of(std::string_view name) {
  // Searches through origin_name, so the two cannot drift apart; a new origin needs its case there
  // and a larger kSetOrigins to be found.
  for (std::size_t i = 0; i < kSetOrigins; ++i)
    if (origin_name(static_cast<SetOrigin>(i)) == name) return static_cast<SetOrigin>(i);
  return std::nullopt;
}

}  // namespace tempbus
