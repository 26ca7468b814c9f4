/*
 * Turns a MetricsSnapshot into Prometheus text. The section functions (values, ages, traffic,
 * sets, rest) append through a Writer, which puts the bus label on the samples of the bus, and a
 * family's header goes out before its samples. render_metrics runs the sections once in that order
 * into a fresh string. Exposition::render puts the same sections together in the same order, but
 * keeps the text of values, traffic and sets beside the data they were made from and renders one
 * again only when that data differs. A section added or moved in one of the two must follow in the
 * other, or their texts part.
 */
#include "metrics/exposition.h"

#include <charconv>
#include <cmath>
#include <functional>

namespace tempbus {

namespace {

// A sample's value as "%.10g" writes it, without printf.
void append_number(std::string& out, double v) {
  // Whole numbers below 1e10 in size take the integer path: 9999999999 has ten digits and prints
  // in full, while 10000000000 needs eleven and goes on to the general format, which gives 1e+10.
  // The bound also keeps infinities away from the cast to long long, and a NaN fails the first
  // test as it equals nothing.
  if (v == std::nearbyint(v) && std::fabs(v) < 1e10) {
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
    // "-0" as printf writes a negative zero.
    if (v == 0 && std::signbit(v)) out += '-';
    out.append(buf, end);
    return;
  }
  // The general format to ten digits is "%.10g"'s text.
  char buf[32];
  // The error code is not looked at: ten digits with sign, point and exponent take at most 17
  // characters, as in -1.234567891e-308, and the buffer has 32.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 10);
  out.append(buf, end);
}

// Writes into one growing text, piece by piece, with no text built per sample.
class Writer {
 public:
  // The bus label is escaped once here and copied into each sample after. The writer holds only a
  // reference to the text, so the string must outlive it and may be appended to directly in
  // between.
  Writer(std::string& text, const std::string& bus) : out(text), bus_("bus=\"" + label_value(bus) + "\"") {}

  void family(std::string_view name, std::string_view type, std::string_view help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
  }
  // A sample with the bus label and the labels `a` and `b` (already written,
  // either may be empty).
  void sample(std::string_view name, std::string_view a, double v, std::string_view b = {}) {
    out += name;
    out += '{';
    out += bus_;
    // Commas go only before labels that are there: channel="3" as `a` with `b` empty, on bus x,
    // gives {bus="x",channel="3"}.
    for (std::string_view l : {a, b})
      if (!l.empty()) {
        out += ',';
        out += l;
      }
    out += "} ";
    append_number(out, v);
    out += '\n';
  }
  // A sample of the process, which carries no label of its own.
  void bare(std::string_view name, double v) {
    out += name;
    out += ' ';
    append_number(out, v);
    out += '\n';
  }
  std::string& out;

 private:
  std::string bus_;
};

std::string label(std::string_view key, std::string_view value) {
  return std::string(key) + "=\"" + label_value(value) + "\"";
}

std::string channel_label(const ChannelReport& r) { return "channel=\"" + std::to_string(r.channel) + "\""; }

// The replies of a channel or of the whole bus, by verdict.
void frames(Writer& w, std::string_view name, const std::string& labels, const ChannelTraffic& t) {
  const auto rejected = [&](Rejection r) { return t.rejected[static_cast<std::size_t>(r)]; };
  // The five verdicts go out even at zero, so a rate over them has a starting point. Acknowledged
  // replies are already within accepted and get no sample.
  w.sample(name, labels, t.accepted, "verdict=\"accepted\"");
  w.sample(name, labels, rejected(Rejection::bad_frame), "verdict=\"bad_frame\"");
  w.sample(name, labels, rejected(Rejection::checksum), "verdict=\"checksum\"");
  w.sample(name, labels, rejected(Rejection::not_requested), "verdict=\"not_requested\"");
  w.sample(name, labels, t.silent, "verdict=\"silent\"");
}

void process(Writer& w, const ProcessStats& p) {
  const auto one = [&](std::string_view name, std::string_view type, std::string_view help,
                       const std::optional<double>& v) {
    // A figure that was not read drops its whole family, header included, instead of showing a
    // zero.
    if (!v) return;
    w.family(name, type, help);
    w.bare(name, *v);
  };
  one("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.", p.cpu_seconds);
  one("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", p.resident_bytes);
  one("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", p.virtual_bytes);
  one("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.", p.start_time);
  one("process_open_fds", "gauge", "Number of open file descriptors.", p.open_fds);
  one("process_max_fds", "gauge", "Maximum number of open file descriptors.", p.max_fds);
}

}  // namespace

std::string label_value(std::string_view text) {
  std::string s;
  // One pass over the input, so a backslash put in by an escape is not escaped again: a"b comes
  // out as a\"b.
  for (char c : text) {
    if (c == '\\') s += "\\\\";
    else if (c == '"') s += "\\\"";
    else if (c == '\n') s += "\\n";
    else s += c;
  }
  return s;
}

namespace {

std::vector<std::string> channel_labels(const MetricsSnapshot& s) {
  std::vector<std::string> labels;
  labels.reserve(s.channels.size());
  for (const ChannelReport& r : s.channels) labels.push_back(channel_label(r));
  return labels;
}

// One family per channel value; each channel adds its sample when it has one.
void per_channel(Writer& w, const MetricsSnapshot& s, const std::vector<std::string>& labels, std::string_view name,
                 std::string_view type, std::string_view help,
                 const std::function<void(const ChannelReport&, const std::string&)>& each) {
  w.family(name, type, help);
  // labels[i] was built from channels[i], so both must come from the same snapshot. The header
  // stands even when no channel adds a sample.
  for (std::size_t i = 0; i < s.channels.size(); ++i) each(s.channels[i], labels[i]);
}

// What the channels' reports say, their ages left out.
void channel_values(Writer& w, const MetricsSnapshot& s, const std::vector<std::string>& labels) {
  const auto family = [&](std::string_view name, std::string_view type, std::string_view help, const auto& each) {
    per_channel(w, s, labels, name, type, help, each);
  };
  family("tempbus_channel_info", "gauge", "The channel's name and unit as published; always 1.",
         [&](const ChannelReport& r, const std::string& l) {
           w.sample("tempbus_channel_info", l, 1, label("name", r.name) + "," + label("unit", r.unit));
         });
  family("tempbus_process_value", "gauge", "Process value X of the channel, scaled as published.",
         [&](const ChannelReport& r, const std::string& l) {
           if (const auto x = r.measured_x()) w.sample("tempbus_process_value", l, r.scaled(*x));
         });
  family("tempbus_setpoint", "gauge", "Set-point W of the channel, scaled as published.",
         [&](const ChannelReport& r, const std::string& l) {
           if (r.has_params) w.sample("tempbus_setpoint", l, r.scaled(r.w));
         });
  family("tempbus_output", "gauge", "Output Y of the channel.", [&](const ChannelReport& r, const std::string& l) {
    if (r.has_values) w.sample("tempbus_output", l, r.y);
  });
  family("tempbus_alarm", "gauge", "Alarm of the channel (kind low or high): 1 while raised.",
         [&](const ChannelReport& r, const std::string& l) {
           // Without values read yet there is no sample, so a 0 means the alarm was reported as
           // not raised and not that nothing is known.
           if (!r.has_values) return;
           w.sample("tempbus_alarm", l, r.alarm_low ? 1 : 0, "kind=\"low\"");
           w.sample("tempbus_alarm", l, r.alarm_high ? 1 : 0, "kind=\"high\"");
         });
  family("tempbus_sensor_error", "gauge", "1 while the controller reports its sensor failed.",
         [&](const ChannelReport& r, const std::string& l) {
           if (r.has_values) w.sample("tempbus_sensor_error", l, r.sensor_error ? 1 : 0);
         });
  family("tempbus_channel_available", "gauge", "1 while the line is up and the channel answered lately.",
         [&](const ChannelReport& r, const std::string& l) {
           w.sample("tempbus_channel_available", l, r.available ? 1 : 0);
         });
}

// Kept apart from channel_values because an age grows between scrapes: within that section it
// would make the kept text stale each time.
void channel_ages(Writer& w, const MetricsSnapshot& s, const std::vector<std::string>& labels) {
  per_channel(w, s, labels, "tempbus_value_age_seconds", "gauge",
              "Seconds since the channel's process values were last accepted.",
              [&](const ChannelReport& r, const std::string& l) {
                if (r.values_age) w.sample("tempbus_value_age_seconds", l, *r.values_age);
              });
}

// The link's counts: each channel's replies, then the whole bus's (every
// channel's replies and the late bytes that answer none).
void traffic(Writer& w, const MetricsSnapshot& s, const std::vector<std::string>& labels) {
  per_channel(w, s, labels, "tempbus_channel_frames_total", "counter",
              "Replies to the channel's requests by what validation made of them.",
              [&](const ChannelReport& r, const std::string& l) {
                frames(w, "tempbus_channel_frames_total", l, s.traffic.channel.at(static_cast<std::size_t>(r.channel)));
              });
  // The sum takes in the rows of channels that are not published too, so it can be larger than the
  // per-channel samples added up. Only the fields that frames writes are summed.
  ChannelTraffic total;
  for (const ChannelTraffic& t : s.traffic.channel) {
    total.accepted += t.accepted;
    for (std::size_t i = 0; i < kRejections; ++i) total.rejected[i] += t.rejected[i];
    total.silent += t.silent;
  }
  w.family("tempbus_frames_total", "counter", "Replies on the bus by what validation made of them.");
  frames(w, "tempbus_frames_total", "", total);
}

void sets(Writer& w, const MetricsSnapshot& s) {
  w.family("tempbus_writes_total", "counter", "Sets stored by the faces, by origin and how they ended.");
  // Each pair of origin and outcome gets a sample, zeros included, so the set of series stays the
  // same from scrape to scrape.
  for (std::size_t o = 0; o < kSetOrigins; ++o)
    for (std::size_t e = 0; e < kSetOutcomes; ++e) {
      const auto origin = static_cast<SetOrigin>(o);
      const auto outcome = static_cast<SetOutcome>(e);
      w.sample("tempbus_writes_total", label("origin", origin_name(origin)),
               static_cast<double>(s.sets.count(origin, outcome)), label("outcome", outcome_name(outcome)));
    }
}

bool same_sets(const SetCounts& a, const SetCounts& b) {
  for (std::size_t o = 0; o < kSetOrigins; ++o)
    for (std::size_t e = 0; e < kSetOutcomes; ++e) {
      const auto origin = static_cast<SetOrigin>(o);
      const auto outcome = static_cast<SetOutcome>(e);
      if (a.count(origin, outcome) != b.count(origin, outcome)) return false;
    }
  return true;
}

// The line, the other faces' gauges, the build and the process.
void rest(Writer& w, const MetricsSnapshot& s) {
  if (s.journal) {
    w.family("tempbus_journal_entries_total", "counter",
             "Entries the journal took, by kind: each set from a face, each alarm raised, cleared or acknowledged.");
    w.sample("tempbus_journal_entries_total", "kind=\"write\"", static_cast<double>(s.journal_writes));
    w.sample("tempbus_journal_entries_total", "kind=\"alarm\"", static_cast<double>(s.journal_alarms));
  }

  w.family("tempbus_line_state", "gauge", "The line's state (up, lost or silent): 1 for the state it is in.");
  w.sample("tempbus_line_state", "state=\"up\"", s.line == LinkStatus::ok ? 1 : 0);
  w.sample("tempbus_line_state", "state=\"lost\"", s.line == LinkStatus::lost ? 1 : 0);
  w.sample("tempbus_line_state", "state=\"silent\"", s.line == LinkStatus::silent ? 1 : 0);
  w.family("tempbus_line_up", "gauge", "1 while the line carries the bus.");
  w.sample("tempbus_line_up", "", s.line == LinkStatus::ok ? 1 : 0);
  for (const MetricsSnapshot::Gauge& g : s.gauges) {
    w.family(g.name, "gauge", g.help);
    w.sample(g.name, "", g.value);
  }
  w.family("tempbus_build_info", "gauge", "The version of the gateway; always 1.");
  w.sample("tempbus_build_info", "version=\"" + label_value(s.version) + "\"", 1);
  process(w, s.process);
}

// The channels' reports as the values part weighs them: without their ages
// (the kept ones take the ages of `now` for the comparison).
bool same_values(std::vector<ChannelReport>& kept, const std::vector<ChannelReport>& now) {
  if (kept.size() != now.size()) return false;
  for (std::size_t i = 0; i < now.size(); ++i) {
    // With the ages taken over, == weighs the remaining fields only: a report aged 3.0 s and then
    // 3.5 s, otherwise equal, counts as the same. This alters `kept` even when the answer is
    // false, which does no harm as Exposition::render then replaces the whole vector.
    kept[i].values_age = now[i].values_age;
    kept[i].params_age = now[i].params_age;
    if (!(kept[i] == now[i])) return false;
  }
  return true;
}

// requests and acknowledged are left out because frames writes neither; a change in them alone
// must not cost a new text.
bool same_counts(const ChannelTraffic& a, const ChannelTraffic& b) {
  return a.accepted == b.accepted && a.rejected == b.rejected && a.silent == b.silent;
}

}  // namespace

std::string render_metrics(const MetricsSnapshot& s) {
  std::string out;
  out.reserve(32 * 1024);
  Writer w(out, s.bus);
  const std::vector<std::string> labels = channel_labels(s);
  channel_values(w, s, labels);
  channel_ages(w, s, labels);
  traffic(w, s, labels);
  sets(w, s);
  rest(w, s);
  return out;
}

void Exposition::render(const MetricsSnapshot& s, std::string& out) {
  // Taken before bus_ is overwritten below, since the sets further down need to know of the change
  // as well. A first call has values_ false and so counts as another bus.
  const bool same_bus = values_ && s.bus == bus_;
  if (!same_bus || !same_values(channels_, s.channels)) {
    bus_ = s.bus;
    channels_ = s.channels;
    values_text_.clear();
    Writer w(values_text_, s.bus);
    channel_values(w, s, channel_labels(s));
    values_ = true;
    traffic_ = false;  // it lists the same channels
  }
  bool counts_kept = traffic_;
  // A cleared traffic_ skips the comparison. Otherwise the first row that differs ends the loop;
  // rows of unpublished channels count too, as they feed the bus total.
  for (std::size_t ch = 0; counts_kept && ch < kChannelRows; ++ch)
    counts_kept = same_counts(counts_.channel[ch], s.traffic.channel[ch]);
  const std::vector<std::string> labels = channel_labels(s);
  if (!counts_kept) {
    counts_ = s.traffic;
    traffic_text_.clear();
    Writer w(traffic_text_, s.bus);
    traffic(w, s, labels);
    traffic_ = true;
  }
  // The sets carry the bus label but no channel, so a changed channel list leaves their text
  // standing while another bus does not.
  if (!sets_ || !same_bus || !same_sets(sets_counts_, s.sets)) {
    sets_counts_ = s.sets;
    sets_text_.clear();
    Writer w(sets_text_, s.bus);
    sets(w, s);
    sets_ = true;
  }
  // From here the order must match render_metrics. The ages sit between two kept texts, so they
  // are written straight into `out`.
  out.clear();
  out += values_text_;
  Writer w(out, s.bus);
  channel_ages(w, s, labels);
  out += traffic_text_;
  out += sets_text_;
  rest(w, s);
}

}  // namespace tempbus
