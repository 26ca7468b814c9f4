#include "jobs/standard_streams.h"

#include <ext/stdio_sync_filebuf.h>

#include <cstdio>
#include <ostream>

namespace tempbus {

namespace {

struct StdioStream {
  explicit StdioStream(std::FILE* file) : buffer(file), stream(&buffer) {}
  __gnu_cxx::stdio_sync_filebuf<char> buffer;
  std::ostream stream;
};

}  // namespace

// Never destroyed: a line written while the program ends (a thread's last
// log line) still finds its stream.
std::ostream& standard_output() {
  static StdioStream* const out = new StdioStream(stdout);
  return out->stream;
}

std::ostream& standard_error() {
  static StdioStream* const err = [] {
    auto* s = new StdioStream(stderr);
    s->stream.setf(std::ios_base::unitbuf);
    s->stream.tie(&standard_output());
    return s;
  }();
  return err->stream;
}

}  // namespace tempbus
