#pragma once
// Parameter files as the jobs name and read them: a file name from the command
// line in the file layer's code page, the records read with the console's
// load checks, and the code the parameter view gives a column.
#include <string>
#include <vector>

#include "records/par_file.h"
#include "records/records.h"
#include "platform/file_system.h"
#include "state/state.h"

namespace tempbus {

// `path` (UTF-8, as typed) in code page 437. Throws OperationError for a name
// the code page cannot hold: opening it would open another file.
std::string file_layer_name(const std::string& path, Language language);

// Lines 1..count of the file at `path`, read and checked as the console's load
// reads them. A file that cannot be opened, ends early or holds a bad record
// throws OperationError "<path>: line <n>: <reason>" in `language`; so does a
// field the wire cannot carry when the records are `for_bus`.
enum class RecordUse { shown, for_bus };
std::vector<LoadedRecord> read_checked_records(FileSystem& files, const std::string& path, int count,
                                               Language language, RecordUse use);

// The text tables of `language`, as the console fills them: the parameter
// codes and the parameter view's words come from there.
State text_tables_of(Language language);

// "<path>: line <n>: W 5000 is beyond 0..4095".
std::string wire_fault_message(const State& texts, const std::string& path, const WireFault& f);
// The code of a table column as the parameter view names it
// (`parameter_code`, records/records.h); the same code for a job's output, "column N" for a column without one.
std::string code_of(const State& st, int col);

}  // namespace tempbus
