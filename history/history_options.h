#pragma once
// Where a bus's history is kept and for how long: --history FILE and the
// [history] section of the configuration file.
#include <string>

namespace tempbus {

struct HistoryOptions {
  std::string file;           // the store; empty: no history
  int retention_days = 400;   // rows older than this are deleted
  int max_mb = 2048;          // the oldest readings go while the rows take more
  double deadband = 0;        // raw units: a change of X, W or Y up to this is folded
};
inline constexpr int kRetentionDaysMax = 36500;
inline constexpr int kMaxMbMax = 1 << 20;

}  // namespace tempbus
