// A parameter file read as the load reads it: through the file system, line
// by line, each line through the record reader. The lines read are exactly the
// file's lines (LF or CR LF ends, a last line without an end), and no input
// faults the reader; a line too long for a parameter file is refused.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "check.h"
#include "records/par_file.h"
#include "platform/posix/posix_file_system.h"

using namespace tempbus;

namespace {

// One scratch file per fuzzing process, written again for every input.
const std::string& scratch_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir && *dir ? dir : "/tmp") + "/tempbus-fuzz-par-XXXXXX";
    int fd = ::mkstemp(p.data());
    FUZZ_REQUIRE(fd >= 0);
    ::close(fd);
    std::atexit([] { ::unlink(scratch_path().c_str()); });
    return p;
  }();
  return path;
}

void write_file(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  FUZZ_REQUIRE(fd >= 0);
  FUZZ_REQUIRE(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  write_file(scratch_path(), bytes);

  PosixFileSystem files;
  auto file = files.open(scratch_path());
  std::size_t at = 0;  // where the next line starts in the input
  for (;;) {
    std::optional<std::string> line;
    try {
      line = file->read_line();
    } catch (const OperationError&) {
      const std::size_t end = bytes.find('\n', at);
      FUZZ_REQUIRE((end == std::string_view::npos ? size : end) - at > 65536);
      return 0;
    }
    if (!line) break;
    const std::size_t end = bytes.find('\n', at);
    std::string_view expected = bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (end != std::string_view::npos && !expected.empty() && expected.back() == '\r') expected.remove_suffix(1);
    FUZZ_REQUIRE(*line == expected);
    at = end == std::string_view::npos ? size : end + 1;
    (void)parse_line(*line);
  }
  FUZZ_REQUIRE(at == size);
  return 0;
}
