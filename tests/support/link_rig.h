#pragma once
// A Program with its link set up as after start-up, driven directly by the
// test on the virtual clock: no start-up dialogue, no main loop. Waits advance
// the clock at once, so exchanges and the bus scan run to completion inside
// the call and their wire bytes and times can be asserted.
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/memory_port.h"
#include "program/program.h"
#include "tests/support/sim_attach.h"
#include "views/views.h"

namespace tempbus {

class LinkRig {
 public:
  explicit LinkRig(int bus_last = 8, std::shared_ptr<SimBus> bus = nullptr)
      : program(platform, platform, no_port, no_files) {
    auto memory = std::make_unique<MemoryPort>(platform);
    port = memory.get();
    if (bus) connect_sim_bus(*port, bus);
    program.core.port = std::move(memory);
    State& st = program.core.st;
    for (int ch = 0; ch <= kMaxChannels; ++ch) st.par(ch, kColAddress) = static_cast<int16_t>(ch);
    st.language = Language::en;
    st.port = ComPort::com1;
    st.last_chan = static_cast<int16_t>(bus_last);
    st.bus_first = 1;
    st.bus_last = static_cast<int16_t>(bus_last);
    views(program).first = 1;
    program.core.link.read_cursor = st.bus_last;
  }

  ParTable& par() { return program.core.st.par; }
  LinkState& link() { return program.core.link; }
  double now() const { return platform.now(); }

  // The frames on the wire since index `from`, as text.
  std::vector<std::string> frames(std::size_t from = 0) const {
    std::vector<std::string> out;
    for (std::size_t i = from; i < port->sent.size(); ++i) out.push_back(port->sent[i].bytes);
    return out;
  }

  // The screen model row r (1-based) as code page 437 text.
  std::string row(int r) const {
    std::string s;
    for (const Cell& c : program.con.cells()[static_cast<std::size_t>(r - 1)]) s += static_cast<char>(c.glyph);
    return s;
  }

  FakePlatform platform;
  struct NoFiles : FileSystem {
    std::unique_ptr<OutputFile> replace(const std::string& p) override { throw OperationError(p); }
    std::unique_ptr<InputFile> open(const std::string& p) override { throw OperationError(p); }
  } no_files;
  PortOpener no_port = [](int) -> std::unique_ptr<SerialPort> { throw OperationError("no port"); };
  Program program;
  MemoryPort* port = nullptr;
};

}  // namespace tempbus
