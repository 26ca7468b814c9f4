// The program keeps answering while the link works: the frames of a run that
// pages, edits and saves, the transmitter's timing around them, and which key
// handlers wait for the line to fall silent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/posix_file_system.h"
#include "tests/support/scenario.h"
#include "tests/support/sim_attach.h"
#include "tests/support/temp_dir.h"

namespace tempbus {
namespace {

std::string golden_path(const char* name) {
  return (std::filesystem::path(__FILE__).parent_path() / "golden" / name).string();
}

// Parameter files in a temporary directory, relative names inside it.
class DirFiles : public FileSystem {
 public:
  explicit DirFiles(const TempDir& dir) : dir_(dir) {}
  std::unique_ptr<OutputFile> replace(const std::string& path) override { return posix_.replace(dir_ / path); }
  std::unique_ptr<InputFile> open(const std::string& path) override { return posix_.open(dir_ / path); }

 private:
  const TempDir& dir_;
  PosixFileSystem posix_;
};

// Runs until the program has sent `count` frames since start-up.
void until_frames(Scenario& s, std::size_t count) {
  ASSERT_TRUE(s.run_until([&] { return s.port().sent.size() >= count; }, 60)) << count;
}

bool shows(Scenario& s, int row, std::string_view text) { return s.row(row).find(text) != std::string::npos; }

void until_shown(Scenario& s, std::string_view text) {
  ASSERT_TRUE(s.run_until([&] {
    for (int r = 1; r <= 24; ++r)
      if (shows(s, r, text)) return true;
    return false;
  }, 120)) << text;
}

// Keys typed one at a time, each when the one before has been read.
void type_keys(Scenario& s, std::string_view typed) {
  for (char c : typed) {
    if (c == '\r') s.enter();
    else s.type(std::string(1, c));
    s.run(0.01);
    ASSERT_TRUE(s.run_until([&] { return s.program().con.queued_keys() == 0; }, 2));
  }
}

// Every key of the run is pressed right after a given frame has been sent,
// so that the frames on the wire depend on what the operator did and not on
// how the program paces its passes.
TEST(Wire, APagingEditingAndSavingRunSendsTheRecordedFrames) {
  TempDir dir;
  DirFiles files(dir);
  auto bus = make_sim_bus(8);
  ScenarioOptions o;
  o.files = &files;
  o.attach_bus = sim_bus_attacher(bus);
  Scenario s(o);
  s.start_up('e', '1', "8");

  until_frames(s, 4);
  s.fkey(1);  // line view
  for (std::size_t n : {7u, 9u, 12u}) {
    until_frames(s, n);
    s.fkey(6);
  }
  until_frames(s, 14);
  s.fkey(7);
  until_frames(s, 16);
  s.fkey(9);
  until_frames(s, 18);
  s.fkey(2);  // array view, change box: channel 3, W, 250
  until_frames(s, 19);
  type_keys(s, "3\rW \r250\r");
  ASSERT_TRUE(s.run_until([&] { return s.st().par(3, kColMark) == kMarkRead && bus->channel(3).params[kColW] == 250; }, 30));
  until_frames(s, s.port().sent.size() + 2);
  s.fkey(9);
  until_frames(s, s.port().sent.size() + 1);
  s.fkey(7);  // save: confirm, scan, name
  until_shown(s, "(y/n)");
  s.type("y");
  s.enter();
  until_shown(s, "type path/filename");
  s.type("run");
  s.enter();
  until_shown(s, "S E L E C T");
  until_frames(s, s.port().sent.size() + 6);

  std::string wire;
  for (const MemoryPort::Sent& f : s.port().sent) wire += f.bytes + "\n";
  if (std::getenv("TEMPBUS_UPDATE_GOLDEN")) write_file(golden_path("wire_run.txt"), wire);
  EXPECT_EQ(wire, read_file(golden_path("wire_run.txt")));
}

}  // namespace
}  // namespace tempbus

namespace tempbus {
namespace {

// RTS rose at `raised` and fell at `lowered` around the frame sent at `sent`.
struct Pulse {
  double raised, lowered, sent;
  std::size_t length;
};

std::vector<Pulse> pulses(const MemoryPort& port) {
  std::vector<Pulse> out;
  std::size_t frame = 0;
  for (std::size_t i = 0; i + 1 < port.rts_log.size(); i += 2) {
    if (frame >= port.sent.size()) break;
    out.push_back({port.rts_log[i].time, port.rts_log[i + 1].time, port.sent[frame].time, port.sent[frame].bytes.size()});
    ++frame;
  }
  return out;
}

struct BusScenario {
  std::shared_ptr<SimBus> bus = make_sim_bus(8);
  Scenario s{[this] {
    ScenarioOptions o;
    o.attach_bus = sim_bus_attacher(bus);
    return o;
  }()};
  BusScenario() { s.start_up('e', '1', "8"); }

  // Channel 2 gets a new setpoint to be written by the next tick.
  void edit_channel_2() {
    ASSERT_TRUE(s.run_until([&] { return s.st().par(2, kColMark) == kMarkRead; }, 20));
    s.st().par(2, kColW) = 321;
    s.st().par(2, kColMark) = kMarkWrite;
  }
  // Runs until the write frame of channel 2 is on the line; its index.
  std::size_t until_write() {
    const std::size_t from = s.port().sent.size();
    EXPECT_TRUE(s.run_until([&] {
      for (std::size_t i = from; i < s.port().sent.size(); ++i)
        if (s.port().sent[i].bytes.starts_with("S 02")) return true;
      return false;
    }, 20));
    return s.port().sent.size() - 1;
  }
};

// Every frame of a run with requests and a write: RTS up before the first
// byte, down no sooner than the hold and the drain, and no later than 5 ms
// after them.
TEST(Transmitter, FallsAfterHoldAndDrainAndNoLater) {
  BusScenario b;
  b.edit_channel_2();
  b.until_write();
  b.s.run(3);
  const auto all = pulses(b.s.port());
  ASSERT_GT(all.size(), 10u);
  bool long_frame = false;
  for (const Pulse& p : all) {
    SCOPED_TRACE(p.sent);
    const double hold = p.length - 1 > 9 ? 0.32 : 0.1;
    const double drained = p.sent + static_cast<double>(p.length) * 10.0 / 2400.0;
    const double earliest = std::max(p.sent + hold, drained);
    EXPECT_LE(p.raised, p.sent);
    EXPECT_GE(p.lowered, earliest - 1e-9);
    EXPECT_LE(p.lowered, earliest + 0.005);
    long_frame = long_frame || hold > 0.1;
  }
  EXPECT_TRUE(long_frame);
  EXPECT_FALSE(b.s.port().rts);
}

// F7 pressed while a write holds RTS: the save dialogue, and the scan it
// starts, wait for RTS down; a paging key in a view runs during the hold.
TEST(Transmitter, SaveWaitsForTheWriteHoldPagingDoesNot) {
  BusScenario b;
  Scenario& s = b.s;
  b.edit_channel_2();
  const std::size_t write = b.until_write();
  s.fkey(7);
  s.run(0.1);
  EXPECT_TRUE(s.port().rts);
  EXPECT_FALSE(shows(s, 3, "parameters of all controllers"));
  ASSERT_TRUE(s.run_until([&] { return shows(s, 3, "parameters of all controllers"); }, 1));
  ASSERT_GT(s.port().rts_log.size(), 2 * write + 1);
  const double lowered = s.port().rts_log[2 * write + 1].time;
  s.type("y");
  s.enter();
  ASSERT_TRUE(s.run_until([&] { return s.port().sent.size() > write + 1; }, 5));
  EXPECT_EQ(s.port().sent[write + 1].bytes, "R01 NT?\r");
  EXPECT_GE(s.port().sent[write + 1].time, lowered);
  EXPECT_GE(s.port().rts_log[2 * write + 2].time, lowered);

  BusScenario v;
  v.s.fkey(1);
  v.s.run(1);
  const std::size_t from = v.s.port().sent.size();
  ASSERT_TRUE(v.s.run_until([&] { return v.s.port().sent.size() > from; }, 1));
  ASSERT_TRUE(v.s.port().rts);
  v.s.fkey(6);
  v.s.run(0.01);
  EXPECT_TRUE(v.s.port().rts);
  EXPECT_EQ(v.s.text(3, 37, 7), "      3");
}

// An edit stored while the write of the same channel still holds the line is
// a new change: it is written after that write, not taken as written by it.
TEST(Transmitter, AnEditDuringTheWriteHoldIsWrittenToo) {
  BusScenario b;
  Scenario& s = b.s;
  b.edit_channel_2();
  const std::size_t write = b.until_write();
  ASSERT_TRUE(s.port().rts);
  s.st().par(2, kColW) = 345;
  s.st().par(2, kColMark) = kMarkWrite;
  ASSERT_TRUE(s.run_until([&] {
    for (std::size_t i = write + 1; i < s.port().sent.size(); ++i)
      if (s.port().sent[i].bytes.starts_with("S 02")) return true;
    return false;
  }, 20));
  ASSERT_TRUE(s.run_until([&] { return s.st().par(2, kColMark) == kMarkRead; }, 30));
  EXPECT_EQ(s.st().par(2, kColW), 345);
}

// The program sleeps until something is due: on the menu and in a view it
// wakes for the tick and the end of the hold, a few times a second.
TEST(Wakes, OnlyWhenSomethingIsDue) {
  BusScenario b;
  Scenario& s = b.s;
  for (int key : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(key);
    if (key > 0) s.fkey(key);
    s.run(2);
    const int before = s.platform().sleeps();
    s.run(20);
    const int per_second = (s.platform().sleeps() - before) / 20;
    EXPECT_LE(per_second, 6);
    EXPECT_GE(per_second, 2);
    if (key > 0) s.fkey(9);
    s.run(0.5);
  }
}

}  // namespace
}  // namespace tempbus
