// The core without the console: a headless bus scan on the virtual clock,
// written as parameter records, is byte for byte what F7 on the screen writes
// for the same bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "records/records.h"
#include "link/core.h"
#include "link/exchange.h"
#include "link/link.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/memory_port.h"
#include "tests/support/sim_attach.h"

namespace tempbus {
namespace {

// Ties the link core to a simulated bus and follows parameter records through it in both
// directions. HeadlessCore joins a fake platform, a pacer, a memory port and the bus; bus_scan
// then fills the core's parameter table, which write_records turns into text in a MemoryFile. That
// text goes back in through MemoryInput and read_records, so that one record can be changed,
// stored for writing and followed by the poll cycle to the controller and back. Damaged text is
// tried on read_records alone, without a bus.
struct MemoryFile : OutputFile {
  void write(std::string_view bytes) override { pending += bytes; }
  void commit() override { committed = pending; }
  std::string pending, committed;
};

struct MemoryInput : InputFile {
  explicit MemoryInput(std::string text) : lines(std::move(text)) {}
  std::optional<std::string> read_line() override {
    std::string line;
    if (!std::getline(lines, line)) return std::nullopt;
    // getline takes off only the newline, so the carriage return of a "\r\n" ending is dropped
    // here: "x\r\n" comes out as "x".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  std::istringstream lines;
};

std::string golden(const char* name) {
  // Binary mode keeps the line endings as they are stored, which a byte for byte comparison needs.
  std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "golden" / name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct HeadlessCore {
  explicit HeadlessCore(std::shared_ptr<SimBus> bus) : pacer(platform) {
    auto memory = std::make_unique<MemoryPort>(platform);
    // Taken before the move below: the core owns the port afterwards, and this pointer only looks
    // at it.
    port = memory.get();
    connect_sim_bus(*port, std::move(bus));
    core.port = std::move(memory);
    core.pacer = &pacer;
    set_up_after_startup(core, StartupAnswers{Language::en, ComPort::com1, 8});
  }
  // The order matters: the pacer is built from the platform, and the core, which points to the
  // pacer, is destroyed before both.
  FakePlatform platform;
  ClockPacer pacer;
  Core core;
  MemoryPort* port = nullptr;
};

TEST(CoreScan, HeadlessScanWritesWhatTheScreenSaveWrites) {
  auto bus = make_sim_bus(8);
  bus->set_fault(6, SimFault::Absent);
  HeadlessCore h(bus);
  std::vector<LinkEvent> results;
  h.core.on_event = [&](const LinkEvent& e) {
    if (e.kind == LinkEvent::Kind::scan_result) results.push_back(e);
  };
  const double start = h.platform.now();
  bus_scan(h.core);
  // Three passes of 32 results, every channel that answers read by the end.
  ASSERT_EQ(results.size(), 96u);
  EXPECT_LT(h.platform.now() - start, 50.0);
  // Channel 6 was made absent above, so its mark must still be 0 after all passes.
  for (int c = 1; c <= 8; ++c) EXPECT_EQ(h.core.st.par(c, kColMark), c == 6 ? 0 : kMarkRead) << c;

  MemoryFile file;
  write_records(h.core.st, file);
  EXPECT_EQ(file.committed, golden("scan.par"));
}

TEST(CoreRecords, AFileWithABadLineGivesNoRecords) {
  const std::string good = file_line(record_text("  zone  1", ParTable{}, 1));
  std::string big = good;
  // Six characters replace six, so the line keeps its length and the fault is out_of_range, not
  // wrong_length.
  big.replace(1 + 6 * kColW + 5, 6, "-40000");  // W beyond 16 bits
  struct Case {
    std::string text;
    int fault_line;
    bool end_of_file;
    LoadedRecord::Fault fault;
  } cases[] = {
      {good + good + good, 0, false, LoadedRecord::Fault::none},
      {good + good, 3, true, LoadedRecord::Fault::none},
      {good + "x\r\n" + good, 2, false, LoadedRecord::Fault::wrong_length},
      {good + good + big, 3, false, LoadedRecord::Fault::out_of_range},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault_line);
    MemoryInput input(c.text);
    const ReadRecords read = read_records(input, 3);
    EXPECT_EQ(read.fault_line, c.fault_line);
    EXPECT_EQ(read.end_of_file, c.end_of_file);
    EXPECT_EQ(read.fault, c.fault);
    EXPECT_EQ(read.records.size(), c.fault_line == 0 ? 3u : 0u);
  }
}

TEST(CoreScan, PollCycleWritesAStoredRecordAndReadsItBack) {
  auto bus = make_sim_bus(8);
  HeadlessCore h(bus);
  bus_scan(h.core);
  MemoryFile saved;
  write_records(h.core.st, saved);

  // The file read back; channel 2's record, with a new setpoint limit, is
  // stored to be transmitted.
  MemoryInput input(saved.committed);
  const ReadRecords read = read_records(input, 32);
  EXPECT_EQ(read.fault_line, 0);
  const std::vector<LoadedRecord>& records = read.records;
  ASSERT_EQ(records.size(), 32u);
  // Records count from 0 and channels from 1, so records[1] belongs to channel 2.
  for (int col = 1; col <= 34; ++col) EXPECT_EQ(records[1].column[col], h.core.st.par(2, col)) << col;
  LoadedRecord r = records[1];
  r.column[kColLPlus] = 321;
  store_record(h.core.st, 2, r, true);
  EXPECT_EQ(h.core.st.par(2, kColMark), kMarkWrite);

  // The poll cycle writes it, then reads it back from the controller.
  const std::size_t from = h.port->sent.size();
  const std::size_t pulses_from = h.port->rts_log.size();
  EXPECT_TRUE(run_core_until(h.core, [&] { return h.core.st.par(2, kColMark) == kMarkRead; }, 30));
  EXPECT_FALSE(exchange_busy(h.core));
  // Between the sleeps of the headless pacer RTS still falls on time.
  ASSERT_EQ(h.port->rts_log.size() - pulses_from, 2 * (h.port->sent.size() - from));
  for (std::size_t i = from; i < h.port->sent.size(); ++i) {
    const MemoryPort::Sent& f = h.port->sent[i];
    // Each frame has two entries in the log, RTS up and then down; the fourth frame's lowering is
    // at pulses_from + 7.
    const double lowered = h.port->rts_log[pulses_from + 2 * (i - from) + 1].time;
    // The later of two times counts: the hold, chosen by length (11 bytes take kFrameHold, 10 take
    // kRequestHold), or the time the characters themselves need.
    const double due = std::max(f.time + (f.bytes.size() > 10 ? kFrameHold : kRequestHold),
                                f.time + static_cast<double>(f.bytes.size()) * kCharSeconds);
    EXPECT_GE(lowered, due - 1e-9) << f.bytes;
    EXPECT_LE(lowered, due + 0.005) << f.bytes;
  }
  EXPECT_EQ(h.core.st.par(2, kColMark), kMarkRead);
  // Looks into the simulated controller, so 321 must have crossed the line and not just sit in the
  // core's table.
  EXPECT_EQ(bus->channel(2).params[kColLPlus], 321);
  EXPECT_EQ(h.core.st.par(2, kColLPlus), 321);
}

}  // namespace
}  // namespace tempbus
