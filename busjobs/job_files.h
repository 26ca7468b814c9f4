#pragma once
// Parameter files as the jobs name and read them: a file name from the command
// line in the file layer's code page, the records read with the console's
// load checks, and the code the parameter view gives a column.
#include <string>
#include <vector>

#include "files/par_file.h"
#include "platform/file_system.h"
#include "state/state.h"

namespace tempbus {

// `path` (UTF-8, as typed) in code page 437. Throws OperationError for a name
// the code page cannot hold: opening it would open another file.
std::string file_layer_name(const std::string& path, Language language);

// Lines 1..count of the file at `path`, read and checked as the console's load
// reads them. A file that cannot be opened, ends early or holds a bad record
// throws OperationError "<path>: line <n>: <reason>" in `language`.
std::vector<LoadedRecord> read_checked_records(FileSystem& files, const std::string& path, int count,
                                               Language language);

// The code of a table column as the parameter view names it ("K0", "L-",
// "W"); empty for a column without one. `st` holds the text tables.
std::string parameter_code(const State& st, int col);
// The same code for a job's output, "column N" for a column without one.
std::string code_of(const State& st, int col);

}  // namespace tempbus
