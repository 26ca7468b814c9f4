/*
 * Carries channels between the table and the lines of a parameter file. Saving writes record after
 * record, then commits. Loading is split into steps for the caller: read_records parses,
 * beyond_wire lists values a column cannot send, store_record fills the table. The last looks at
 * neither faults nor wire limits, so both checks belong before it.
 */
#include "records/records.h"

namespace tempbus {

std::string saved_record(State& st, int c) {
  std::string name = saved_name(st, c);
  repair_address(st.par, c);
  return record_text(name, st.par, c);
}

void write_records(State& st, OutputFile& file, const std::function<void(int c)>& before_line) {
  for (int c = 1; c <= kFileChannels; ++c) {
    std::string record = saved_record(st, c);
    if (before_line) before_line(c);
    file.write(file_line(record));
  }
  // An exception on any line leaves before this, so a partly written file is not committed.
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
      // The bad record is already in the list; clearing drops it with the good ones before it.
      read.records.clear();
      break;
    }
  }
  return read;
}

bool beyond_wire(const LoadedRecord& r, int col) {
  return col > kColAddress && col <= kFileColumns && !fits_wire(col, r.column[col]);
}

std::vector<WireFault> beyond_wire(const std::vector<LoadedRecord>& records) {
  std::vector<WireFault> faults;
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (int col = kColUnnamed; col <= kFileColumns; ++col) {
      if (beyond_wire(records[i], col)) faults.push_back({static_cast<int>(i) + 1, col, records[i].column[col]});
    }
  }
  return faults;
}

std::string wire_fault_text(const State& st, const WireFault& f) {
  std::string code = parameter_code(st, f.column);
  if (code.empty()) code = (in_english(st) ? "column " : "Spalte ") + std::to_string(f.column);
  const std::string range = "0.." + std::to_string(wire_limit(f.column));
  return code + " " + std::to_string(f.value) + (in_english(st) ? " is beyond " : " liegt ausserhalb ") + range;
}

std::string parameter_code(const State& st, int col) {
  const std::string& label = st.par_label.at(static_cast<std::size_t>(col));
  if (label.size() < 26) return {};
  std::string code = label.substr(24, 2);
  // For two blanks npos + 1 wraps to 0, so everything is erased and the code is empty.
  code.erase(code.find_last_not_of(' ') + 1);
  code.erase(0, code.find_first_not_of(' '));
  return code;
}

void store_record(State& st, int c, const LoadedRecord& r, bool transmit) {
  ParTable& par = st.par;
  const int16_t address = r.column[kColAddress];
  par(c, kColAddress) = address >= 1 && address <= kMaxChannels ? address : static_cast<int16_t>(c);
  for (int col = 2; col <= kFileColumns; ++col) par(c, col) = r.column[col];
  par(c, kColMark) = transmit ? kMarkWrite : kMarkRead;
  // Asks the table, so the columns must be stored first; a channel with a set keeps its present
  // name, not the file's.
  if (!has_parameter_set(par, c)) st.chan_name[static_cast<std::size_t>(c)] = default_name(c);
  // Stops short of the mark set above.
  for (int col = kColX; col < kColMark; ++col) par(c, col) = 0;
}

}  // namespace tempbus
