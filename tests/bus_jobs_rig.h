#pragma once
// The bus jobs on the virtual clock against the simulated bus: a rig of one
// job run and the helpers the tests of the jobs share.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "busjobs/bus_jobs.h"
#include "link/frame_trace.h"
#include "records/par_file.h"
#include "platform/errors.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/memory_port.h"
#include "platform/posix/posix_file_system.h"
#include "tests/support/sim_attach.h"
#include "tests/support/temp_dir.h"

namespace tempbus {

inline std::string golden(const char* name) {
  return read_file((std::filesystem::path(__FILE__).parent_path() / "golden" / name).string());
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

inline std::size_t count_of(const std::string& text, const std::string& what) {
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

inline BusOptions bus_of(int channels) {
  BusOptions o;
  o.channels = channels;
  return o;
}

// A file of the simulated bus as scan writes it.
inline std::string scanned_file(const std::shared_ptr<SimBus>& bus, int channels, const std::string& path) {
  JobRig rig(bus);
  JobRuntime rt = rig.runtime();
  EXPECT_EQ(run_scan(ScanOptions{bus_of(channels), path}, rt), kJobDone) << rig.err.str();
  return read_file(path);
}

}  // namespace tempbus
