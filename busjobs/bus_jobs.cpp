#include "busjobs/bus_jobs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <sstream>
#include <optional>
#include <ostream>
#include <vector>

#include "link/channel_report.h"
#include "busjobs/job_files.h"
#include "records/par_file.h"
#include "records/records.h"
#include "link/core.h"
#include "link/exchange.h"
#include "link/frame_trace.h"
#include "link/line_health.h"
#include "link/link.h"
#include "platform/errors.h"
#include "platform/pacer.h"

namespace tempbus {
namespace {

struct JobTexts {
  std::string_view pass, channel, answered, failed, seconds_left;
  std::string_view no_answer;  // before the channel list
  std::string_view written, not_written;
  std::string_view standard_output, write_failed;
  std::string_view skipped, bus_silent, matches;
  std::string_view verified, kept_values, never_acknowledged, no_reply, not_read_back;
};

constexpr JobTexts kEnglish{
    "pass", "channel", "answered", "failed", "s left",
    "no answer from channel ",
    "written", "was not written",
    "standard output", "cannot be written",
    "skipped: no parameter set in the file", "no answer from the bus", "the bus matches the file",
    "verified", "not verified: the controller holds other values after 3 writes",
    "; it never acknowledged a write", "not verified: no answer within ", "not verified: not read back within ",
};

constexpr JobTexts kGerman{
    "Durchgang", "Regelkreis", "beantwortet", "fehlerhaft", "s übrig",
    "keine Antwort von Regelkreis ",
    "geschrieben", "wurde nicht geschrieben",
    "Standardausgabe", "kann nicht geschrieben werden",
    "übersprungen: kein Parametersatz in der Datei", "keine Antwort vom Bus", "der Bus stimmt mit der Datei überein",
    "bestätigt", "nicht bestätigt: der Regler hält nach 3 Schreibversuchen andere Werte",
    "; er hat kein Schreiben quittiert", "nicht bestätigt: keine Antwort innerhalb ",
    "nicht bestätigt: nicht zurückgelesen innerhalb ",
};

const JobTexts& texts_for(const BusOptions& o) { return o.language == Language::de ? kGerman : kEnglish; }

// Seconds one request of the bus scan takes: its hold and the wait after it.
constexpr double kScanStep = kRequestHold + kScanStepWait;

// A core of its own on the job's clock, set up as start-up leaves the console
// for channels 1..N, with the frame trace attached when asked for.
class JobCore {
 public:
  JobCore(const BusOptions& o, JobRuntime& rt) : pacer_(rt.clock) {
    core.pacer = &pacer_;
    set_up_after_startup(core, StartupAnswers{o.language, ComPort::com1, o.channels});
    core.st.bus_last = static_cast<int16_t>(o.channels);
    if (o.configure) o.configure(core);
    core.link.wait_for_cts = !o.no_cts;
    core.link.echo = o.echo;
    core.link.pace = o.pace;
    pacer_.wait_line = rt.wait_line;
    if (rt.trace) trace_.emplace(*rt.trace, pacer_.now());
    core.on_frame = [this](const FrameEvent& e) {
      if (trace_) trace_->frame(e);
      if (e.outcome == ReplyOutcome::ProcessValues && !e.reply.empty()) {
        const int m = e.answered.module;
        // Only a channel with its parameter set takes its process values.
        for (int c = std::max(m, 1); c < m + 4 && c <= kMaxChannels; ++c)
          if (has_parameter_set(core.st.par, c)) process_values_seen[static_cast<std::size_t>(c)] = true;
      }
    };
    // A line lost in the middle of a job ends it: a scan, a comparison or a
    // log over a line that went away would report what was not asked.
    core.on_event = [this](const LinkEvent& e) {
      if (e.kind == LinkEvent::Kind::line_lost)
        throw PortError(core.link.line_name, core.link.lost_reason);
      if (listener) listener(e);
    };
    core.port = rt.open_port();
    await_line(core);
  }
  JobCore(const JobCore&) = delete;
  JobCore& operator=(const JobCore&) = delete;
  ~JobCore() {
    // A job may end while a frame is on its way out: it gets its hold and
    // RTS down before the line is closed, and its place in the trace.
    try {
      finish_exchange(core);
    } catch (...) {
      // The line failed on the way; the job ends with what it had.
    }
    if (trace_) trace_->summary(core.link.traffic);
  }

  Pacer& pace() { return pacer_; }
  bool answered(int c) const { return core.st.par(c, kColMark) == kMarkRead; }

  Core core;
  LinkListener listener;  // hears the link's events but a lost line
  std::array<bool, kChannelRows> process_values_seen{};

 private:
  ClockPacer pacer_;
  std::optional<FrameTrace> trace_;
};

// The bus scan's progress on stderr: a bar redrawn in place on a terminal,
// one line per pass otherwise.
class ScanProgress {
 public:
  ScanProgress(JobCore& job, int last, JobRuntime& rt, const JobTexts& t)
      : job_(job), last_(last), rt_(rt), t_(t) {
    job_.listener = [this](const LinkEvent& e) { heard(e); };
  }
  ScanProgress(const ScanProgress&) = delete;
  ScanProgress& operator=(const ScanProgress&) = delete;
  ~ScanProgress() {
    job_.listener = nullptr;
    if (rt_.live_progress && drawn_) {
      if (std::uncaught_exceptions() == 0) draw(true);
      rt_.err << '\n' << std::flush;
    }
  }

 private:
  int answered() const {
    int n = 0;
    for (int c = 1; c <= last_; ++c) n += job_.answered(c) ? 1 : 0;
    return n;
  }
  // Channels whose result came back unread; a channel just asked has none yet.
  int failed() const {
    int n = 0;
    for (int c = 1; c <= last_; ++c) n += unread_[static_cast<std::size_t>(c)] && !job_.answered(c) ? 1 : 0;
    return n;
  }

  void heard(const LinkEvent& e) {
    if (e.kind == LinkEvent::Kind::scan_asking) {
      channel_ = asks_ % last_ + 1;
      pass_ = asks_ / last_ + 1;
      ++asks_;
      if (rt_.live_progress) draw();
    } else if (e.kind == LinkEvent::Kind::scan_result) {
      if (e.channel >= 1 && e.channel <= last_) unread_[static_cast<std::size_t>(e.channel)] = !e.read;
      ++results_;
      if (results_ % last_ == 0 && !rt_.live_progress) {
        const int pass = results_ / last_;
        rt_.err << t_.pass << ' ' << pass << '/' << kScanPasses << ": " << answered() << ' ' << t_.answered << ", "
                << failed() << ' ' << t_.failed << '\n'
                << std::flush;
      }
    }
  }

  // Time left: the channels still to be asked in this pass, and those known
  // to have failed again in each pass after it.
  double seconds_left() const {
    int rest = 0;
    for (int c = channel_; c <= last_; ++c) rest += job_.answered(c) ? 0 : 1;
    return (rest + (kScanPasses - pass_) * failed()) * kScanStep;
  }

  void draw(bool finished = false) {
    const int width = 20;
    const int done = finished ? width : (asks_ - 1) * width / (last_ * kScanPasses);
    std::string bar = "[" + std::string(static_cast<std::size_t>(done), '#') +
                      std::string(static_cast<std::size_t>(width - done), '.') + "]";
    rt_.err << '\r' << bar << ' ' << t_.pass << ' ' << pass_ << '/' << kScanPasses << "  " << t_.channel << ' '
            << channel_ << "  " << t_.answered << ' ' << answered() << "  " << t_.failed << ' ' << failed() << "  "
            << (finished ? 0 : std::lround(seconds_left())) << ' ' << t_.seconds_left << "   " << std::flush;
    drawn_ = true;
  }

  JobCore& job_;
  int last_;
  JobRuntime& rt_;
  const JobTexts& t_;
  std::array<bool, kChannelRows> unread_{};
  int asks_ = 0, results_ = 0, channel_ = 0, pass_ = 1;
  bool drawn_ = false;
};

// The bus scan over channels 1..N with its progress; the channels that did
// not answer are named on stderr. True when every channel answered.
bool scan_bus(JobCore& job, const BusOptions& o, JobRuntime& rt) {
  const JobTexts& t = texts_for(o);
  {
    ScanProgress progress(job, o.channels, rt, t);
    bus_scan(job.core, o.channels);
  }
  std::string silent;
  for (int c = 1; c <= o.channels; ++c) {
    if (!job.answered(c)) silent += (silent.empty() ? "" : ", ") + std::to_string(c);
  }
  if (!silent.empty()) rt.err << "tempbus: " << t.no_answer << silent << '\n';
  return silent.empty();
}

// A file that cannot be read or written, as against the line failing.
struct FileFailure : OperationError {
  using OperationError::OperationError;
};

// Runs `body` and turns the failures into exit statuses: a file's are 2, the
// line's own (opening it, an exchange) 3.
template <typename Body>
int guarded(JobRuntime& rt, Body&& body) {
  try {
    return body();
  } catch (const FileFailure& e) {
    rt.err << "tempbus: " << e.what() << '\n';
    return kJobBadInput;
  } catch (const OperationError& e) {
    rt.err << "tempbus: " << e.what() << '\n';
    return kJobLineFailed;
  } catch (const WaitFailed& e) {
    rt.err << "tempbus: " << e.what() << '\n';
    return kJobWaitFailed;
  }
}

std::string channel_text(const JobTexts& t, int c) { return std::string(t.channel) + " " + std::to_string(c); }

// Prints what writing the file would change; true when nothing would.
bool print_plan(JobCore& job, const std::vector<LoadedRecord>& records, const BusOptions& o, JobRuntime& rt) {
  const JobTexts& t = texts_for(o);
  const ParTable& par = job.core.st.par;
  bool same = true;
  for (int c = 1; c <= o.channels; ++c) {
    const LoadedRecord& r = records[static_cast<std::size_t>(c - 1)];
    if (r.column[kColG4] <= 0) {
      rt.out << channel_text(t, c) << ": " << t.skipped << '\n';
      continue;
    }
    if (!job.answered(c)) {
      rt.out << channel_text(t, c) << ": " << t.bus_silent << '\n';
      same = false;
      continue;
    }
    for (int col = kColUnnamed; col <= kFileColumns; ++col) {
      if (par(c, col) == r.column[col]) continue;
      rt.out << channel_text(t, c) << ' ' << code_of(job.core.st, col) << ": " << par(c, col) << " -> " << r.column[col]
             << '\n';
      same = false;
    }
  }
  if (same) rt.out << t.matches << '\n';
  return same;
}

// Stores the file's channels 1..N marked "A" and runs the poll cycle until
// each channel that can be written has its result or the wait is over; one
// line per channel. True when every written channel was verified.
bool transmit(JobCore& job, const std::vector<LoadedRecord>& records, const LoadOptions& o, JobRuntime& rt) {
  const JobTexts& t = texts_for(o.bus);
  Core& core = job.core;
  const int n = o.bus.channels;
  for (int c = 1; c <= n; ++c) {
    store_record(core.st, c, records[static_cast<std::size_t>(c - 1)], true);
    if (has_parameter_set(core.st.par, c)) core.sets.stored_whole(SetOrigin::file, "", c);
  }
  auto writable = [&](int c) { return records[static_cast<std::size_t>(c - 1)].column[kColG4] > 0; };
  auto finished = [&](int c) {
    const WriteResult r = core.link.writes[static_cast<std::size_t>(c)].result;
    return r == WriteResult::Verified || r == WriteResult::NotVerified;
  };
  const double deadline = job.pace().now() + o.wait_seconds;
  for (;;) {
    bool all = true;
    for (int c = 1; c <= n; ++c) all = all && (!writable(c) || finished(c));
    if (all || job.pace().now() >= deadline || (rt.stop && rt.stop())) break;
    poll_tick(core);
    const double next = core.link.tick_start.value_or(job.pace().now()) + kPollTick;
    job.pace().sleep_until(std::min(next, deadline));
  }
  bool verified = true;
  const long waited = std::lround(o.wait_seconds);
  for (int c = 1; c <= n; ++c) {
    rt.out << channel_text(t, c) << ": ";
    const ChannelTraffic& traffic = core.link.traffic.channel[static_cast<std::size_t>(c)];
    if (!writable(c)) {
      rt.out << t.skipped << '\n';
      continue;
    }
    const WriteResult r = core.link.writes[static_cast<std::size_t>(c)].result;
    if (r == WriteResult::Verified) {
      rt.out << t.verified << '\n';
      continue;
    }
    verified = false;
    if (r == WriteResult::NotVerified) {
      rt.out << t.kept_values << (traffic.acknowledged == 0 ? t.never_acknowledged : "") << '\n';
    } else {
      rt.out << (traffic.accepted == 0 ? t.no_reply : t.not_read_back) << waited << " s" << '\n';
    }
  }
  return verified;
}

// The CSV text of a field: quoted when it holds a comma, a quote or a line end.
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// One row per channel 1..N with a parameter set, from the core's channel
// report: the controller's figures, then how far they can be trusted and how
// old they are (seconds since the last process values; empty before them);
// each row handed to `emit` whole.
template <typename Emit>
void write_round(JobCore& job, int n, const std::string& time, Emit&& emit) {
  const double now = job.core.pace().now();
  for (int c = 1; c <= n; ++c) {
    if (!has_parameter_set(job.core.st.par, c)) continue;
    const ChannelReport r = channel_report(job.core.st, job.core.link, job.core.settings, c, now);
    auto flag = [](bool b) { return b ? "1" : "0"; };
    char age[32] = "";
    if (r.values_age) std::snprintf(age, sizeof age, "%.1f", *r.values_age);
    std::ostringstream row;
    row << time << ',' << c << ',' << csv_field(r.name) << ',' << r.x << ',' << r.w << ',' << r.y << ','
        << flag(r.alarm_low) << ',' << flag(r.alarm_high) << ',' << flag(r.sensor_error) << ',' << mark_text(r.mark)
        << ',' << quality_name(r.quality) << ',' << age << '\n';
    emit(row.str());
  }
}

}  // namespace

std::string scan_file_name(const std::string& output) {
  if (output.size() > 4 && output.compare(output.size() - 4, 4, ".par") == 0) return output;
  return par_file_name(output);
}

int run_scan(const ScanOptions& o, JobRuntime& rt) {
  const JobTexts& t = texts_for(o.bus);
  std::string path;
  try {
    path = file_layer_name(scan_file_name(o.output), o.bus.language);
  } catch (const OperationError& e) {
    rt.err << "tempbus: " << e.what() << '\n';
    return kJobBadInput;
  }
  return guarded(rt, [&] {
    // The file is made ready before the bus is touched: a scan into a place
    // that cannot be written would run for nothing.
    std::unique_ptr<OutputFile> file;
    try {
      file = rt.files.replace(path);
    } catch (const OperationError& e) {
      throw FileFailure(e.what());
    }
    JobCore job(o.bus, rt);
    const bool all = scan_bus(job, o.bus, rt);
    bool any = false;
    for (int c = 1; c <= o.bus.channels; ++c) any = any || job.answered(c);
    if (!any) {
      // Nothing was read: empty records would replace a file of the plant.
      const std::string port_name = job.core.port ? job.core.port->name() : std::string();
      const std::string& line = port_name.empty() ? o.bus.line : port_name;
      rt.err << "tempbus: " << line << ": " << t.bus_silent << "; " << scan_file_name(o.output)
             << ' ' << t.not_written << '\n';
      return kJobLineFailed;
    }
    try {
      write_records(job.core.st, *file);
    } catch (const OperationError& e) {
      throw FileFailure(e.what());
    }
    rt.err << "tempbus: " << scan_file_name(o.output) << ": " << t.written << '\n';
    return all ? kJobDone : kJobShort;
  });
}

int run_load(const LoadOptions& o, JobRuntime& rt) {
  std::vector<LoadedRecord> records;
  try {
    records = read_checked_records(rt.files, o.file, o.bus.channels, o.bus.language, RecordUse::for_bus);
  } catch (const OperationError& e) {
    rt.err << "tempbus: " << e.what() << '\n';
    return kJobBadInput;
  }
  return guarded(rt, [&] {
    JobCore job(o.bus, rt);
    if (o.transmit) return transmit(job, records, o, rt) ? kJobDone : kJobShort;
    scan_bus(job, o.bus, rt);
    return print_plan(job, records, o.bus, rt) ? kJobDone : kJobShort;
  });
}

int run_log(const LogOptions& o, JobRuntime& rt) {
  // The file is opened before the bus is touched, so a place that cannot be
  // written is named at once.
  std::unique_ptr<AppendFile> file;
  // "-" is standard output, as for the tools scripts know.
  if (!o.output.empty() && o.output != "-") {
    try {
      file = rt.files.append(file_layer_name(o.output, o.bus.language));
    } catch (const OperationError& e) {
      rt.err << "tempbus: " << e.what() << '\n';
      return kJobBadInput;
    }
  }
  // Each row goes out whole: a row the file could not take is taken back.
  auto emit = [&](const std::string& row) {
    if (file) {
      try {
        file->append(row);
      } catch (const OperationError& e) {
        throw FileFailure(e.what());
      }
      return;
    }
    rt.out << row << std::flush;
    if (!rt.out)
      throw FileFailure(std::string(texts_for(o.bus).standard_output) + ": " + std::string(texts_for(o.bus).write_failed));
  };
  return guarded(rt, [&] {
    JobCore job(o.bus, rt);
    Core& core = job.core;
    const int n = o.bus.channels;
    if (!file || file->was_empty()) emit(std::string(kLogColumns) + "\n");

    // The first round waits until every channel has answered (its parameter
    // set and its module's process values), or the poll cycle has had the
    // time to go round the bus twice: a parameter read every third tick.
    const double rotations_done = job.pace().now() + 2 * 3 * n * kPollTick;
    auto ready = [&] {
      if (job.pace().now() >= rotations_done) return true;
      for (int c = 1; c <= n; ++c)
        if (!job.answered(c) || !job.process_values_seen[static_cast<std::size_t>(c)]) return false;
      return true;
    };
    std::optional<double> next_round;
    long rounds = 0;
    while (!(rt.stop && rt.stop())) {
      poll_tick(core);
      const double now = job.pace().now();
      if (!next_round && ready()) next_round = now;
      if (next_round && now >= *next_round) {
        write_round(job, n, iso_time(rt.clock.wall()), emit);
        if (o.count > 0 && ++rounds >= o.count) break;
        *next_round += o.interval_seconds;
        if (*next_round < now) *next_round = now;
      }
      double wake = core.link.pace.pace == Pace::line ? poll_due(core) : core.link.tick_start.value_or(now) + kPollTick;
      if (next_round) wake = std::min(wake, *next_round);
      job.pace().sleep_until(wake);
    }
    if (file) {
      try {
        file->close();
      } catch (const OperationError& e) {
        throw FileFailure(e.what());
      }
    }
    return kJobDone;
  });
}

}  // namespace tempbus
