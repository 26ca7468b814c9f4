/*
 * Moves parameter sets between the channel table and file lines. Saving repairs each address in
 * the table itself before writing, and commits after the last line. Loading parses into memory
 * first; store_record then fills the table.
 */
#include "files/records.h"

namespace tempbus {

std::string saved_record(State& st, int c) {
  std::string name = saved_name(st, c);
  repair_address(st.par, c);
  return record_text(name, st.par, c);
}

void write_records(State& st, OutputFile& file, const std::function<void(int c)>& before_line) {
  for (int c = 1; c <= kFileChannels; ++c) {
    std::string record = saved_record(st, c);
    // The address is already repaired here, so the callback can show it.
    if (before_line) before_line(c);
    file.write(file_line(record));
  }
  file.commit();
}

ReadRecords read_records(InputFile& file, int count) {
  ReadRecords read;
  for (int c = 1; c <= count; ++c) {
    auto line = file.read_line();
    if (!line) {
      read.end_of_file = true;
    } else {
      read.records.push_back(parse_line(*line));
      read.fault = read.records.back().fault;
    }
    if (read.end_of_file || read.fault != LoadedRecord::Fault::none) {
      read.fault_line = c;
      // A bad or missing line drops the earlier ones too: all or nothing.
      read.records.clear();
      break;
    }
  }
  return read;
}

void store_record(State& st, int c, const LoadedRecord& r, bool transmit) {
  ParTable& par = st.par;
  const int16_t address = r.column[kColAddress];
  // An address out of range becomes the channel number: 0 on channel 5 gives 5.
  par(c, kColAddress) = address >= 1 && address <= kMaxChannels ? address : static_cast<int16_t>(c);
  for (int col = 2; col <= kFileColumns; ++col) par(c, col) = r.column[col];
  par(c, kColMark) = transmit ? kMarkWrite : kMarkRead;
  if (!has_parameter_set(par, c)) st.chan_name[static_cast<std::size_t>(c)] = default_name(c);
  for (int col = kColX; col < kColMark; ++col) par(c, col) = 0;
}

}  // namespace tempbus
