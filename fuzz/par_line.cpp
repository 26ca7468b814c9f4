// The parameter file line reader on arbitrary lines: never a fault, a refused
// number names its field, and a line it accepts has the length a save writes
// and, written again as the save writes it, reads back to the same columns.
#include <string_view>

#include "check.h"
#include "records/par_file.h"

using namespace tempbus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const LoadedRecord r = parse_line(line);
  if (r.fault == LoadedRecord::Fault::no_number || r.fault == LoadedRecord::Fault::out_of_range)
    FUZZ_REQUIRE(r.fault_column >= 1 && r.fault_column <= kFileColumns);
  if (r.fault != LoadedRecord::Fault::none) return 0;
  FUZZ_REQUIRE(line.size() == kLineLength);
  FUZZ_REQUIRE(r.name == line.substr(1, kNameField));

  ParTable par;
  for (int col = 1; col <= kFileColumns; ++col) par(1, col) = r.column[col];
  const std::string saved = file_line(record_text(r.name, par, 1));
  FUZZ_REQUIRE(saved.size() == kRecordLength + 4);
  const LoadedRecord back = parse_line(std::string_view(saved).substr(0, saved.size() - 2));  // without CR LF
  FUZZ_REQUIRE(back.fault == LoadedRecord::Fault::none);
  FUZZ_REQUIRE(back.column == r.column);
  return 0;
}
