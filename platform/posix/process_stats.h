#pragma once
// The figures every Prometheus exporter gives of its own process, read from
// /proc/self as the client libraries read them. A figure that cannot be read
// is left empty and gets no sample.
#include <optional>

namespace tempbus {

struct ProcessStats {
  std::optional<double> cpu_seconds;       // user and system time
  std::optional<double> resident_bytes;
  std::optional<double> virtual_bytes;
  std::optional<double> start_time;        // seconds since the Unix epoch
  std::optional<double> open_fds;
  std::optional<double> max_fds;           // the soft limit of open files
};

ProcessStats read_process_stats();

}  // namespace tempbus
