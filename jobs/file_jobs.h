#pragma once
// The jobs on parameter files alone: `show FILE [--json]` prints a file,
// `diff A B` names what differs between two. They read a file with the same
// record checks as the console's load and touch no bus.
#include <array>
#include <iosfwd>
#include <string>

#include "records/par_file.h"
#include "jobs/command_line.h"
#include "platform/file_system.h"

namespace tempbus {

// Channels 1..32 of a parameter file (index 0 unused).
using ParFileRecords = std::array<LoadedRecord, kFileChannels + 1>;

// Reads all 32 lines. A file that cannot be read, ends early or holds a bad
// record throws OperationError "<file>: line <n>: <reason>".
ParFileRecords read_par_file(FileSystem& files, const std::string& path, Language language);

// The jobs: data on `out`, the reason of a failure on `err`. Exit status:
// show 0, 1 when the file holds a value the wire cannot carry (named on
// `err`), 2 a bad file; diff 0 same, 1 differ or such a value, 2 a bad file.
int show_job(const CommandLine& line, FileSystem& files, std::ostream& out, std::ostream& err);
int diff_job(const CommandLine& line, FileSystem& files, std::ostream& out, std::ostream& err);

}  // namespace tempbus
