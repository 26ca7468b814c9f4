// The bus jobs on the virtual clock and the simulated bus: what scan writes
// and what load plans and verifies (the log job and the frame trace are in
// bus_jobs_log_test.cpp).
#include <gtest/gtest.h>

#include "tests/bus_jobs_rig.h"

namespace tempbus {
namespace {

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

}  // namespace
}  // namespace tempbus
