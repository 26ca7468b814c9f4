#include "platform/posix/process_stats.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tempbus {

namespace {

// The fields of /proc/self/stat after the command, which is in parentheses
// and may hold blanks: fields[0] is the state (field 3 of proc(5)).
std::vector<std::string> stat_fields() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  if (!std::getline(in, line)) return {};
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 1));
  return {std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>()};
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
  const std::vector<std::string> f = stat_fields();
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const auto utime = field(f, 14), stime = field(f, 15), start = field(f, 22);
  if (utime && stime && ticks > 0) s.cpu_seconds = (*utime + *stime) / ticks;
  if (const auto boot = boot_time(); boot && start && ticks > 0) s.start_time = *boot + *start / ticks;
  s.virtual_bytes = field(f, 23);
  if (const auto rss = field(f, 24)) s.resident_bytes = *rss * static_cast<double>(::sysconf(_SC_PAGESIZE));
  if (DIR* d = ::opendir("/proc/self/fd")) {
    double n = 0;
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    s.open_fds = n;
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    s.max_fds = static_cast<double>(limit.rlim_cur);
  return s;
}

}  // namespace tempbus
