#include "platform/posix/process_stats.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tempbus {

namespace {

// The fields of /proc/self/stat after the command, which is in parentheses
// and may hold blanks: fields[0] is the state (field 3 of proc(5)). Read with
// one read(2) into a buffer of the stack: a scrape reads it every time. Opened
// beside `fd_list` (the listing of /proc/self/fd) when there is one, which
// spares the look-up of /proc/self.
std::vector<std::string> stat_fields(DIR* fd_list) {
  char text[1024];
  const int fd = fd_list != nullptr ? ::openat(::dirfd(fd_list), "../stat", O_RDONLY | O_CLOEXEC)
                                    : ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return {};
  const std::string_view line(text, static_cast<std::size_t>(n));
  const std::size_t close = line.rfind(')');
  if (close == std::string_view::npos) return {};
  std::vector<std::string> fields;
  fields.reserve(52);
  std::size_t i = close + 1;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::size_t end = i;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
    if (end > i) fields.emplace_back(line.substr(i, end - i));
    i = end;
  }
  return fields;
}

std::optional<double> boot_time() {
  std::ifstream in("/proc/stat");
  std::string key;
  double value = 0;
  while (in >> key) {
    if (key == "btime" && in >> value) return value;
    in.ignore(1 << 20, '\n');
  }
  return std::nullopt;
}

std::optional<double> field(const std::vector<std::string>& f, std::size_t proc_number) {
  const std::size_t i = proc_number - 3;
  if (i >= f.size()) return std::nullopt;
  try {
    return std::stod(f[i]);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

ProcessStats read_process_stats() {
  ProcessStats s;
  // The listing of the descriptors stays open from the first read on and is
  // read again from its start each time: it counted itself before, opened
  // for each read, and counts itself now.
  static DIR* const fds = ::opendir("/proc/self/fd");
  const std::vector<std::string> f = stat_fields(fds);
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const auto utime = field(f, 14), stime = field(f, 15), start = field(f, 22);
  if (utime && stime && ticks > 0) s.cpu_seconds = (*utime + *stime) / ticks;
  // The start never changes, and the kernel composes /proc/stat anew at each
  // read (a line for every CPU and interrupt): read once.
  static const std::optional<double> started = [&]() -> std::optional<double> {
    const auto boot = boot_time();
    if (boot && start && ticks > 0) return *boot + *start / ticks;
    return std::nullopt;
  }();
  s.start_time = started;
  s.virtual_bytes = field(f, 23);
  if (const auto rss = field(f, 24)) s.resident_bytes = *rss * static_cast<double>(::sysconf(_SC_PAGESIZE));
  if (fds != nullptr) {
    ::rewinddir(fds);
    double n = 0;
    while (const dirent* e = ::readdir(fds))
      if (e->d_name[0] != '.') ++n;
    s.open_fds = n;
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    s.max_fds = static_cast<double>(limit.rlim_cur);
  return s;
}

}  // namespace tempbus
