// The program keeps answering while the link works: the frames of a run that
// pages, edits and saves, the transmitter's timing around them, and which key
// handlers wait for the line to fall silent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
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
