#pragma once
// show and diff run as the command line runs them, on real files: the golden
// files, an edited copy, and what a run prints.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "records/par_file.h"
#include "jobs/file_jobs.h"
#include "platform/posix/posix_file_system.h"

namespace tempbus {

// plant.par holds every kind of field a save writes, values the wire cannot
// carry among them (negative numbers, six-bit codes above 63); scan.par only
// what controllers sent.
inline std::string golden_path(const char* name = "plant.par") {
  return (std::filesystem::path(__FILE__).parent_path() / "golden" / name).string();
}

inline std::vector<std::string> golden_lines(const char* name = "plant.par") {
  std::ifstream in(golden_path(name), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l, '\n');) lines.push_back(l + "\n");
  return lines;
}

inline void write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& l : lines) out << l;
}

// The line with column `col` of its record replaced by `field` (6 characters).
inline std::string with_field(std::string line, int col, std::string_view field) {
  return line.replace(static_cast<std::size_t>(6 * col + 6), kNumberField, field);
}

struct JobRun {
  int status;
  std::string out, err;
};

inline JobRun run(std::vector<std::string> args, Language language = Language::en) {
  const CommandLine line = parse_command_line(args, language);
  PosixFileSystem files;
  std::ostringstream out, err;
  const int status = line.job == Job::show ? show_job(line, files, out, err) : diff_job(line, files, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace tempbus
