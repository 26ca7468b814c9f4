// The log job and the frame trace on the virtual clock against the simulated
// bus (scan and load are in bus_jobs_test.cpp).
#include <gtest/gtest.h>

#include "tests/bus_jobs_rig.h"

namespace tempbus {
namespace {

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
