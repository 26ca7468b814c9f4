// A whole parameter file through the load's reader and back through the save:
// a file that fails at any line gives no records at all (half a file would
// leave channels of two plants), and a file that is read whole, stored into
// the table and saved again reads back to the same parameter sets.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "records/records.h"

using namespace tempbus;

namespace {

// Lines of an input held in memory, ended by LF or CR LF as the file layer does.
class MemoryInput : public InputFile {
 public:
  explicit MemoryInput(std::string_view bytes) : bytes_(bytes) {}
  std::optional<std::string> read_line() override {
    if (at_ >= bytes_.size()) return std::nullopt;
    std::size_t end = bytes_.find('\n', at_);
    if (end == std::string_view::npos) end = bytes_.size();
    std::string line(bytes_.substr(at_, end - at_));
    if (end < bytes_.size() && !line.empty() && line.back() == '\r') line.pop_back();
    at_ = end + 1;
    return line;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

class MemoryOutput : public OutputFile {
 public:
  void write(std::string_view bytes) override { text += bytes; }
  void commit() override { committed = true; }
  std::string text;
  bool committed = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks how many lines the load uses: bus_last is 4..32.
  const int count = 4 * (1 + data[0] % 8);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  MemoryInput input(bytes);
  const ReadRecords read = read_records(input, count);
  if (read.fault_line != 0) {
    FUZZ_REQUIRE(read.records.empty());
    FUZZ_REQUIRE(read.fault_line >= 1 && read.fault_line <= count);
    FUZZ_REQUIRE(read.end_of_file || read.fault != LoadedRecord::Fault::none);
    return 0;
  }
  FUZZ_REQUIRE(read.records.size() == static_cast<std::size_t>(count));

  State st;
  for (int c = 1; c <= count; ++c) store_record(st, c, read.records[c - 1], false);
  MemoryOutput saved;
  write_records(st, saved, {});
  FUZZ_REQUIRE(saved.committed);

  MemoryInput again(saved.text);
  const ReadRecords reread = read_records(again, count);
  FUZZ_REQUIRE(reread.fault_line == 0);
  for (int c = 1; c <= count; ++c) {
    for (int col = 2; col <= kFileColumns; ++col)
      FUZZ_REQUIRE(reread.records[c - 1].column[col] == read.records[c - 1].column[col]);
    FUZZ_REQUIRE(reread.records[c - 1].column[kColAddress] == st.par(c, kColAddress));
  }
  return 0;
}
