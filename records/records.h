#pragma once
// The parameter file and the table, without a dialogue: what the save and
// load dialogues do to the table and the file, callable by anyone with a state.
#include <functional>
#include <vector>

#include "records/par_file.h"
#include "platform/file_system.h"
#include "state/state.h"

namespace tempbus {

// The record of channel c as it is saved. An address off the bus is repaired
// in the table first, so the file and the table agree.
std::string saved_record(State& st, int c);

// Writes channels 1..32 to `file`, one line each, and commits it. `before_line`
// runs for each channel after its record is made and before it is written.
void write_records(State& st, OutputFile& file, const std::function<void(int c)>& before_line = {});

// Lines 1..count of a parameter file, read and checked, or the first line
// that is missing or bad. A file that fails anywhere gives no records: half a
// file would leave channels of two different plants.
struct ReadRecords {
  std::vector<LoadedRecord> records;  // records[c - 1] is line c, for channel c
  int fault_line = 0;                 // 0 when every line is good
  bool end_of_file = false;           // the fault: the file ended before fault_line
  LoadedRecord::Fault fault = LoadedRecord::Fault::none;  // else what is wrong with it
};
ReadRecords read_records(InputFile& file, int count);

// A field of a parameter file that its column cannot carry on the wire: a
// load would send another number than the file holds. The address is exempt,
// a load repairs one off the bus.
struct WireFault {
  int line = 0;    // the file line, which is the channel
  int column = 0;  // 2..34
  int value = 0;
};
// Every such field of records[0..] (line 1 first), in file order.
std::vector<WireFault> beyond_wire(const std::vector<LoadedRecord>& records);
bool beyond_wire(const LoadedRecord& r, int col);
// "W 5000 is beyond 0..4095" in the language of `st`, which holds the text
// tables; "column 2" for the column without a code.
std::string wire_fault_text(const State& st, const WireFault& f);

// The code of a table column as the parameter view names it ("K0", "L-",
// "W"); empty for a column without one. `st` holds the text tables.
std::string parameter_code(const State& st, int col);

// Stores a record read from line c of a file into channel c: its address (or
// the channel number for one off the bus), columns 2..34, the mark ("A" to
// transmit, "D" otherwise), a default name when it has no parameter set, and
// its process values cleared.
void store_record(State& st, int c, const LoadedRecord& r, bool transmit);

}  // namespace tempbus
