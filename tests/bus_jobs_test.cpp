// The bus jobs on the virtual clock and the simulated bus: what scan writes,
// what load plans and verifies, what log rows hold, and the frame trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "busjobs/bus_jobs.h"
#include "link/frame_trace.h"
#include "files/par_file.h"
#include "platform/errors.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/memory_port.h"
#include "platform/posix_file_system.h"
#include "tests/support/sim_attach.h"
#include "tests/support/temp_dir.h"

namespace tempbus {
namespace {

std::string golden(const char* name) {
  return read_file((std::filesystem::path(__FILE__).parent_path() / "golden" / name).string());
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One job run: a fresh port on the bus, files in a scratch directory.
struct JobRig {
  explicit JobRig(std::shared_ptr<SimBus> sim_bus) : bus(std::move(sim_bus)) {}

  JobRuntime runtime() {
    return JobRuntime{platform,
                      [this]() -> std::unique_ptr<SerialPort> {
                        if (!bus) throw OperationError("/dev/ttyUSB9: No such file or directory");
                        auto memory = std::make_unique<MemoryPort>(platform);
                        connect_sim_bus(*memory, bus);
                        memory->on_send = [this, to_bus = memory->on_send](const std::string& bytes, double time) {
                          sent.push_back(bytes);
                          to_bus(bytes, time);
                        };
                        opened = true;
                        return memory;
                      },
                      files, out, err, false, [this] { return stop_after > 0 && platform.now() >= stop_after; },
                      tracing ? &trace : nullptr, {}};
  }
  // The write frames sent: parameter frames start with "S".
  std::size_t writes_sent() const {
    std::size_t n = 0;
    for (const auto& s : sent) n += s.front() == 'S' ? 1 : 0;
    return n;
  }

  FakePlatform platform;
  std::shared_ptr<SimBus> bus;
  PosixFileSystem files;
  TempDir dir;
  std::ostringstream out, err, trace;
  std::vector<std::string> sent;  // every frame the job sent
  bool opened = false;
  bool tracing = false;
  double stop_after = 0;
};

BusOptions bus_of(int channels) {
  BusOptions o;
  o.channels = channels;
  return o;
}

// A file of the simulated bus as scan writes it.
std::string scanned_file(const std::shared_ptr<SimBus>& bus, int channels, const std::string& path) {
  JobRig rig(bus);
  JobRuntime rt = rig.runtime();
  EXPECT_EQ(run_scan(ScanOptions{bus_of(channels), path}, rt), kJobDone) << rig.err.str();
  return read_file(path);
}

TEST(ScanJob, WritesWhatTheConsolesSaveWritesAndNamesTheSilentChannel) {
  auto bus = make_sim_bus(8);
  bus->set_fault(6, SimFault::Absent);
  JobRig rig(bus);
  JobRuntime rt = rig.runtime();
  const double start = rig.platform.now();
  EXPECT_EQ(run_scan(ScanOptions{bus_of(8), rig.dir / "nightly"}, rt), kJobShort);

  // The same bus scanned and saved by F7 in the console.
  EXPECT_EQ(read_file(rig.dir / "nightly.par"), golden("scan.par"));
  EXPECT_EQ(rig.dir.entries(), std::vector<std::string>{"nightly.par"});
  // Channels above 8 are not asked; channel 6 in every pass.
  for (const auto& s : rig.sent) EXPECT_LE(std::stoi(s.substr(1, 2)), 8) << s;
  EXPECT_LT(rig.platform.now() - start, 8 * 0.5 + 3 * 0.5 + 2);

  const std::vector<std::string> err = lines_of(rig.err.str());
  ASSERT_EQ(err.size(), 5u) << rig.err.str();
  // A reply is taken one request later: channel 8's answer of pass 1 counts in pass 2.
  EXPECT_EQ(err[0], "pass 1/3: 6 answered, 1 failed");
  EXPECT_EQ(err[1], "pass 2/3: 7 answered, 1 failed");
  EXPECT_EQ(err[2], "pass 3/3: 7 answered, 1 failed");
  EXPECT_EQ(err[3], "tempbus: no answer from channel 6");
}

TEST(ScanJob, OnATerminalTheProgressIsOneBarRedrawnInPlace) {
  auto bus = make_sim_bus(4);
  bus->set_fault(3, SimFault::Absent);
  JobRig rig(bus);
  JobRuntime rt = rig.runtime();
  rt.live_progress = true;
  BusOptions o = bus_of(4);
  o.language = Language::de;
  EXPECT_EQ(run_scan(ScanOptions{o, rig.dir / "x"}, rt), kJobShort);
  const std::string err = rig.err.str();
  EXPECT_EQ(err.find('\n'), err.rfind("\ntempbus: keine"));  // one line until the bar is done
  EXPECT_EQ(count_of(err, "\r["), 4u * 3u + 1u);
  EXPECT_NE(err.find("\r[####################] Durchgang 3/3  Regelkreis 4  beantwortet 3  fehlerhaft 1  0 s übrig"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("\ntempbus: keine Antwort von Regelkreis 3\n"), std::string::npos) << err;
}

TEST(ScanJob, FileNamesAndFailures) {
  EXPECT_EQ(scan_file_name(""), "data.par");
  EXPECT_EQ(scan_file_name("plant"), "plant.par");
  EXPECT_EQ(scan_file_name("plant.par"), "plant.par");
  EXPECT_EQ(scan_file_name(".par"), ".par.par");

  JobRig no_line(nullptr);
  JobRuntime rt = no_line.runtime();
  EXPECT_EQ(run_scan(ScanOptions{bus_of(4), no_line.dir / "x"}, rt), kJobLineFailed);
  EXPECT_EQ(no_line.err.str(), "tempbus: /dev/ttyUSB9: No such file or directory\n");
  EXPECT_TRUE(no_line.dir.entries().empty());

  // A line that fails in the middle of the scan: no file, status 3.
  JobRig broken(make_sim_bus(4));
  JobRuntime rt2 = broken.runtime();
  rt2.open_port = [&]() -> std::unique_ptr<SerialPort> {
    auto memory = std::make_unique<MemoryPort>(broken.platform);
    memory->fail_at_send = 5;
    return memory;
  };
  const double start = broken.platform.now();
  EXPECT_EQ(run_scan(ScanOptions{bus_of(4), broken.dir / "x"}, rt2), kJobLineFailed);
  EXPECT_TRUE(broken.dir.entries().empty());
  EXPECT_EQ(broken.err.str().substr(broken.err.str().rfind("tempbus: ")), "tempbus: memory port: send failed\n");
  EXPECT_LT(broken.platform.now() - start, 4.0);  // ended at the loss, not after three passes
}

TEST(ScanJob, ALineWhereNoControllerAnswersReplacesNothing) {
  auto bus = make_sim_bus(4);
  JobRig setup(bus);
  const std::string path = setup.dir / "good.par";
  const std::string good = scanned_file(bus, 4, path);
  for (int c = 1; c <= 4; ++c) bus->set_fault(c, SimFault::Absent);
  for (Language language : {Language::en, Language::de}) {
    JobRig rig(bus);
    JobRuntime rt = rig.runtime();
    BusOptions o = bus_of(4);
    o.language = language;
    o.line = "/dev/ttyUSB0";
    EXPECT_EQ(run_scan(ScanOptions{o, path}, rt), kJobLineFailed);
    EXPECT_EQ(read_file(path), good);
    const std::string err = rig.err.str();
    EXPECT_NE(err.find(language == Language::en ? "tempbus: /dev/ttyUSB0: no answer from the bus; " + path +
                                                       " was not written\n"
                                                 : "tempbus: /dev/ttyUSB0: keine Antwort vom Bus; " + path +
                                                       " wurde nicht geschrieben\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(setup.dir.entries(), std::vector<std::string>{"good.par"});  // no temporary left
  }
}

TEST(ScanJob, AnOutputThatCannotBeCreatedFailsBeforeTheBus) {
  JobRig rig(make_sim_bus(4));
  JobRuntime rt = rig.runtime();
  const double start = rig.platform.now();
  EXPECT_EQ(run_scan(ScanOptions{bus_of(4), rig.dir / "missing/x"}, rt), kJobBadInput);
  EXPECT_FALSE(rig.opened);
  EXPECT_EQ(rig.platform.now(), start);
  EXPECT_EQ(rig.err.str(), "tempbus: " + rig.dir / "missing/x.par: no such file or directory\n");
}

TEST(LoadJob, WithoutTransmitPlansTheChangesAndSendsNoWrite) {
  auto bus = make_sim_bus(8);
  JobRig setup(bus);
  const std::string path = setup.dir / "plant.par";
  std::string text = scanned_file(bus, 8, path);

  {
    JobRig rig(bus);
    JobRuntime rt = rig.runtime();
    EXPECT_EQ(run_load(LoadOptions{bus_of(8), path, false, 60}, rt), kJobDone);
    EXPECT_EQ(rig.out.str(), "the bus matches the file\n");
    EXPECT_EQ(rig.writes_sent(), 0u);
  }

  // Channel 3's W edited in the file, channel 5's record without parameter set.
  const int w = bus->channel(3).params[kColW];
  text.replace(2 * 219 + 1 + 6 * kColW + 5, 6, number_field(static_cast<int16_t>(w + 7)));
  text.replace(4 * 219 + 1 + 6 * kColG4 + 5, 6, number_field(0));
  write_file(path, text);
  JobRig rig(bus);
  JobRuntime rt = rig.runtime();
  EXPECT_EQ(run_load(LoadOptions{bus_of(8), path, false, 60}, rt), kJobShort);
  EXPECT_EQ(rig.out.str(), "channel 3 W: " + std::to_string(w) + " -> " + std::to_string(w + 7) +
                               "\nchannel 5: skipped: no parameter set in the file\n");
  EXPECT_EQ(rig.writes_sent(), 0u);
  EXPECT_EQ(bus->channel(3).params[kColW], w);
}

TEST(LoadJob, TransmitVerifiesEveryChannelAndReportsADeafOne) {
  auto bus = make_sim_bus(4);
  JobRig setup(bus);
  const std::string path = setup.dir / "plant.par";
  std::string text = scanned_file(bus, 4, path);
  for (int line = 0; line < 4; ++line) {
    const int lplus = bus->channel(line + 1).params[kColLPlus];
    text.replace(static_cast<std::size_t>(line) * 219 + 1 + 6 * kColLPlus + 5, 6,
                 number_field(static_cast<int16_t>(lplus + 10)));
  }
  write_file(path, text);

  bus->set_fault(2, SimFault::Deaf);
  JobRig rig(bus);
  JobRuntime rt = rig.runtime();
  const double start = rig.platform.now();
  EXPECT_EQ(run_load(LoadOptions{bus_of(4), path, true, 60}, rt), kJobShort);
  EXPECT_EQ(rig.out.str(),
            "channel 1: verified\n"
            "channel 2: not verified: the controller holds other values after 3 writes; it never acknowledged a write\n"
            "channel 3: verified\n"
            "channel 4: verified\n");
  EXPECT_LT(rig.platform.now() - start, 60);
  EXPECT_EQ(rig.writes_sent(), 3u + 3u);  // one write each, three to the deaf controller

  bus->set_fault(2, SimFault::None);
  JobRig again(bus);
  JobRuntime rt2 = again.runtime();
  EXPECT_EQ(run_load(LoadOptions{bus_of(4), path, true, 60}, rt2), kJobDone);
  EXPECT_EQ(count_of(again.out.str(), ": verified\n"), 4u);
  EXPECT_EQ(bus->channel(2).params[kColLPlus], std::stoi(text.substr(219 + 1 + 6 * kColLPlus + 5, 6)));

  // A controller that never answers: not verified once the wait is over.
  bus->set_fault(3, SimFault::Absent);
  JobRig silent(bus);
  JobRuntime rt3 = silent.runtime();
  const double began = silent.platform.now();
  EXPECT_EQ(run_load(LoadOptions{bus_of(4), path, true, 5}, rt3), kJobShort);
  EXPECT_NE(silent.out.str().find("channel 3: not verified: no answer within 5 s\n"), std::string::npos)
      << silent.out.str();
  EXPECT_LT(silent.platform.now() - began, 6);
}

TEST(LoadJob, ABadFileNamesTheLineAndOpensNoLine) {
  JobRig rig(make_sim_bus(4));
  const std::string good = file_line(record_text("  zone  1", ParTable{}, 1));
  ParTable wide;
  wide(3, kColW) = 5000;
  const std::string beyond = file_line(record_text("  zone  3", wide, 3));
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {good + good, "line 3: the file ends before this line"},
      {good + "\"short\"\r\n", "line 2: not 217 characters long"},
      {good + good + beyond + good, "line 3: W 5000 is beyond 0..4095"},
  };
  for (const Case& c : cases) {
    write_file(rig.dir / "bad.par", c.text);
    rig.err.str("");
    JobRuntime rt = rig.runtime();
    EXPECT_EQ(run_load(LoadOptions{bus_of(4), rig.dir / "bad.par", true, 60}, rt), kJobBadInput);
    EXPECT_EQ(rig.err.str(), "tempbus: " + (rig.dir / "bad.par") + ": " + c.message + "\n");
    EXPECT_FALSE(rig.opened);
  }
  JobRuntime rt = rig.runtime();
  EXPECT_EQ(run_load(LoadOptions{bus_of(4), rig.dir / "gone.par", false, 60}, rt), kJobBadInput);
  EXPECT_FALSE(rig.opened);
}

TEST(LogJob, WritesAHeaderOnceAndOneRowPerChannelAndRound) {
  auto bus = make_sim_bus(8);
  bus->set_fault(7, SimFault::Absent);
  bus->set_fault(2, SimFault::Sensor);
  JobRig rig(bus);
  const std::string csv = rig.dir / "values.csv";
  LogOptions o{bus_of(8), csv, 10, 2};
  JobRuntime rt = rig.runtime();
  const double start = rig.platform.now();
  EXPECT_EQ(run_log(o, rt), kJobDone) << rig.err.str();
  std::vector<std::string> rows = lines_of(read_file(csv));
  ASSERT_EQ(rows.size(), 1u + 2 * 7) << read_file(csv);
  // The columns of old first, then the channel report's quality and age.
  EXPECT_EQ(rows[0], "time,channel,name,x,w,y,alarm_low,alarm_high,sensor_error,mark,quality,age_s");
  // The first round waits two rotations for the silent channel 7.
  EXPECT_NEAR(rig.platform.now() - start, 2 * 3 * 8 * 0.55 + 10, 1.0);
  const std::string w1 = std::to_string(bus->channel(1).params[kColW]);
  EXPECT_EQ(rows[1].substr(0, 19), "2026-12-21T10:00:26");
  EXPECT_EQ(rows[1].substr(rows[1].find(','), 11), ",1,zone  1,");
  EXPECT_NE(rows[1].find("," + w1 + ","), std::string::npos) << rows[1];
  EXPECT_NE(rows[2].find(",1,D,sensor_error,"), std::string::npos) << rows[2];  // channel 2: sensor error
  EXPECT_NE(rows[1].find(",D,good,"), std::string::npos) << rows[1];
  // The age of the values: seconds since the module's last process values.
  const double age = std::stod(rows[1].substr(rows[1].rfind(',') + 1));
  EXPECT_GE(age, 0.0);
  EXPECT_LT(age, 5.0);
  EXPECT_EQ(rows[8].substr(rows[8].find(','), 3), ",1,");  // the second round
  for (const auto& r : rows) EXPECT_EQ(r.find(",7,"), std::string::npos) << r;

  // A second run appends its rows without a header; a stop ends it.
  JobRig more(bus);
  more.stop_after = more.platform.now() + 200;
  JobRuntime rt2 = more.runtime();
  EXPECT_EQ(run_log(LogOptions{bus_of(8), csv, 60, 0}, rt2), kJobDone);
  const std::string all = read_file(csv);
  EXPECT_EQ(count_of(all, "time,channel"), 1u);
  EXPECT_EQ(lines_of(all).size(), 1u + 2 * 7 + 3 * 7);
  EXPECT_EQ(all.back(), '\n');
}

// "-o -" is standard output, as for the tools scripts know: no file named "-".
TEST(LogJob, DashIsStandardOutput) {
  JobRig rig(make_sim_bus(4));
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(rig.dir.path());
  JobRuntime rt = rig.runtime();
  const int status = run_log(LogOptions{bus_of(4), "-", 10, 1}, rt);
  std::filesystem::current_path(was);
  EXPECT_EQ(status, kJobDone) << rig.err.str();
  EXPECT_EQ(rig.dir.entries(), std::vector<std::string>{});
  const std::vector<std::string> rows = lines_of(rig.out.str());
  ASSERT_EQ(rows.size(), 1u + 4) << rig.out.str();
  EXPECT_EQ(rows[0], kLogColumns);
}

TEST(LogJob, AFileThatCannotBeOpenedIsNamedBeforeTheBus) {
  JobRig rig(make_sim_bus(4));
  std::filesystem::create_directory(rig.dir / "values.csv");
  JobRuntime rt = rig.runtime();
  EXPECT_EQ(run_log(LogOptions{bus_of(4), rig.dir / "values.csv", 10, 1}, rt), kJobBadInput);
  EXPECT_EQ(rig.err.str(), "tempbus: " + rig.dir / "values.csv: is a directory\n");
  EXPECT_FALSE(rig.opened);
}

TEST(LogJob, ALostLineEndsItWithTheRowsSoFarWhole) {
  auto bus = make_sim_bus(4);
  JobRig rig(bus);
  JobRuntime rt = rig.runtime();
  const auto to_bus = rt.open_port;
  rt.open_port = [&]() -> std::unique_ptr<SerialPort> {
    auto port = to_bus();
    static_cast<MemoryPort&>(*port).fail_at_send = 40;
    return port;
  };
  EXPECT_EQ(run_log(LogOptions{bus_of(4), "", 1, 0}, rt), kJobLineFailed);
  const std::string csv = rig.out.str();
  EXPECT_GT(lines_of(csv).size(), 1u + 4u) << csv;
  EXPECT_EQ((lines_of(csv).size() - 1) % 4, 0u) << csv;
  EXPECT_EQ(csv.back(), '\n');
  EXPECT_EQ(rig.err.str(), "tempbus: memory port: send failed\n");
}

// A log that ends on its last round at any phase of the tick, also while a
// frame holds the line: the frame gets its hold and RTS down before the line
// is closed, and the trace shows every frame sent.
TEST(LogJob, EndingWhileAFrameIsOutLowersRtsFirst) {
  auto bus = make_sim_bus(4);
  for (int k = 0; k < 11; ++k) {
    const double interval = 1 + 0.05 * k;
    SCOPED_TRACE(interval);
    JobRig rig(bus);
    rig.tracing = true;
    JobRuntime rt = rig.runtime();
    bool rts_at_close = true;
    const auto to_bus = rt.open_port;
    rt.open_port = [&]() -> std::unique_ptr<SerialPort> {
      auto port = to_bus();
      static_cast<MemoryPort&>(*port).on_close = [&](const MemoryPort& m) { rts_at_close = m.rts; };
      return port;
    };
    EXPECT_EQ(run_log(LogOptions{bus_of(4), "", interval, 2}, rt), kJobDone);
    EXPECT_FALSE(rts_at_close);
    EXPECT_EQ(count_of(rig.trace.str(), " tx "), rig.sent.size());
  }
}

TEST(LogJob, TheFirstRoundWaitsForEveryChannelsProcessValues) {
  // Process values that arrive before a channel's parameter set are not
  // taken, so the first round must not start on them.
  auto bus = make_sim_bus(4);
  JobRig rig(bus);
  JobRuntime rt = rig.runtime();
  EXPECT_EQ(run_log(LogOptions{bus_of(4), "", 1, 1}, rt), kJobDone);
  const std::vector<std::string> rows = lines_of(rig.out.str());
  ASSERT_EQ(rows.size(), 5u) << rig.out.str();
  for (std::size_t i = 1; i < rows.size(); ++i) {
    std::vector<std::string> fields;
    std::istringstream row(rows[i]);
    for (std::string f; std::getline(row, f, ',');) fields.push_back(f);
    ASSERT_EQ(fields.size(), 12u) << rows[i];
    EXPECT_GT(std::stoi(fields[3]), 0) << rows[i];  // x
  }
}

TEST(FrameTrace, EveryFrameWithItsVerdictAndTheCountsPerChannel) {
  auto bus = make_sim_bus(4);
  bus->set_fault(2, SimFault::Absent);
  bus->set_fault(3, SimFault::Corrupt);
  JobRig rig(bus);
  rig.tracing = true;
  JobRuntime rt = rig.runtime();
  EXPECT_EQ(run_scan(ScanOptions{bus_of(4), rig.dir / "x"}, rt), kJobShort);
  const std::vector<std::string> lines = lines_of(rig.trace.str());
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "0 tx ch 1 \"R01 NT?\\r\"");
  EXPECT_EQ(lines[1].substr(lines[1].find(' ')), " rx ch 1 \"S 01  Q " + lines[1].substr(lines[1].find("Q ") + 2));
  EXPECT_NE(lines[1].find("\\r\" accepted: parameter set"), std::string::npos) << lines[1];
  const std::string all = rig.trace.str();
  EXPECT_EQ(count_of(all, " rx ch 2 no reply"), 3u);
  // The answer to the last request of the scan is never collected.
  EXPECT_EQ(count_of(all, " rx ch 3 \"S 03  Q "), 2u);
  EXPECT_EQ(count_of(all, "rejected: checksum"), 2u);
  // The summary: what each channel was asked and what came back.
  EXPECT_NE(all.find("channel 2: requests 3, accepted 0 (0), rejected 0 (bad frame 0, checksum 0, not requested 0), "
                     "silent 3\n"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("channel 3: requests 3, accepted 0 (0), rejected 2 (bad frame 0, checksum 2, not requested 0), "
                     "silent 0\n"),
            std::string::npos);
  EXPECT_NE(all.find("channel 4: requests 1, accepted 1 (0), rejected 0"), std::string::npos);
}

TEST(FrameTrace, AWriteAndItsAcknowledgementCarryTheChannelWritten) {
  auto bus = make_sim_bus(4);
  JobRig setup(bus);
  const std::string path = setup.dir / "plant.par";
  std::string text = scanned_file(bus, 4, path);
  for (int line = 0; line < 4; ++line) {
    const int w = bus->channel(line + 1).params[kColW];
    text.replace(static_cast<std::size_t>(line) * 219 + 1 + 6 * kColW + 5, 6, number_field(static_cast<int16_t>(w + 3)));
  }
  write_file(path, text);
  JobRig rig(bus);
  rig.tracing = true;
  JobRuntime rt = rig.runtime();
  ASSERT_EQ(run_load(LoadOptions{bus_of(4), path, true, 60}, rt), kJobDone) << rig.out.str();
  const std::string all = rig.trace.str();
  for (int c = 1; c <= 4; ++c) {
    SCOPED_TRACE(c);
    const std::string ch = " ch " + std::to_string(c) + " ";
    EXPECT_EQ(count_of(all, " tx" + ch + "\"S 0" + std::to_string(c)), 1u) << all;
    EXPECT_EQ(count_of(all, " rx" + ch + "\""), count_of(all, " rx" + ch + "\"S ") + 1) << all;  // the acknowledgement
    EXPECT_NE(all.find("channel " + std::to_string(c) + ": requests "), std::string::npos);
    const auto at = all.find("channel " + std::to_string(c) + ": requests ");
    EXPECT_NE(all.substr(at, all.find('\n', at) - at).find(" (1), "), std::string::npos) << all.substr(at, 80);
  }
  EXPECT_EQ(count_of(all, " tx - "), 0u);
  EXPECT_EQ(count_of(all, " rx - "), 0u);
}

TEST(FrameTrace, ControlBytesAreEscaped) {
  const struct {
    std::string bytes, shown;
  } cases[] = {
      {"R01 NT?\r", "R01 NT?\\r"},
      {std::string("\x00\x7f\xff", 3), "\\x00\\x7F\\xFF"},
      {"a\"b\\c\n\t", "a\\\"b\\\\c\\n\\t"},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped_frame(c.bytes), c.shown);
}

}  // namespace
}  // namespace tempbus
