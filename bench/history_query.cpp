// A year of a 32-channel bus in a history store, written through the store
// itself (its writer thread, its transactions), then one day of one channel
// read back as the history job reads it. Prints the store's size per
// channel-day and the query's time (target: 50 ms at most).
//   bench_history_query [DIR] [SECONDS_BETWEEN_ROWS] [DAYS]
// SECONDS_BETWEEN_ROWS 60 is a steady channel folded to one row a minute;
// 10 is the worst case of a channel whose values change at every reading.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "history/history_read.h"
#include "history/history_store.h"

using namespace tempbus;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

long long file_size(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  const int every_s = argc > 2 ? std::atoi(argv[2]) : 60;
  const int days = argc > 3 ? std::atoi(argv[3]) : 365;
  constexpr int kChannels = 32;
  const std::string path = dir + "/bench-history-" + std::to_string(every_s) + "s.db";
  std::remove(path.c_str());
  std::remove((path + "-wal").c_str());
  std::remove((path + "-shm").c_str());

  const int64_t day_ms = 86'400'000;
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const int64_t start = now - days * day_ms;
  HistoryOptions o;
  o.file = path;
  o.max_mb = 1 << 20;  // the size is what is measured here
  long long rows = 0;
  const auto t0 = std::chrono::steady_clock::now();
  {
    HistoryStore store(o, now);
    // A slow sine with noise per channel, as a process value moves.
    uint32_t rng = 1;
    for (int64_t t = start; t < now; t += every_s * 1000LL) {
      for (int ch = 1; ch <= kChannels; ++ch) {
        rng = rng * 1664525u + 1013904223u;
        ReadingRow r;
        r.time = t + ch * 7;  // the channels of a rotation are read one after the other
        r.channel = ch;
        r.x = static_cast<int16_t>(200 + 50 * std::sin(static_cast<double>(t) / 3.6e6 + ch) + (rng >> 29));
        r.w = 230;
        r.y = static_cast<int16_t>(rng >> 22);
        r.status = static_cast<int16_t>(rng >> 30);  // the two outputs
        r.mark = 1;
        store.add(r);
        ++rows;
      }
      if (rows % 200'000 < kChannels) store.flush();
    }
    store.flush();
    if (store.status().state != HistoryStatus::State::ok) {
      std::fprintf(stderr, "bench: the store failed: %s\n", store.status().reason.c_str());
      return 1;
    }
  }
  const double fill_s = seconds_since(t0);
  const long long bytes = file_size(path) + file_size(path + "-wal");
  const double channel_days = static_cast<double>(kChannels) * days;
  std::printf("store: %d days x %d channels, a row every %d s: %lld rows in %.1f s, %.1f MB, %.0f bytes per row, "
              "%.1f kB per channel-day\n",
              days, kChannels, every_s, rows, fill_s, static_cast<double>(bytes) / 1e6,
              static_cast<double>(bytes) / static_cast<double>(rows), static_cast<double>(bytes) / channel_days / 1e3);

  // One day of one channel, from a fresh reader as the job opens it, at
  // days spread over the year; the first from a cold cache of the reader.
  std::vector<double> ms;
  long long got = 0;
  for (int i = 0; i < 20; ++i) {
    const int ch = 1 + (i * 7) % kChannels;
    const int64_t from = start + ((i * 37) % (days - 1)) * day_ms;
    const auto q0 = std::chrono::steady_clock::now();
    HistoryReader reader(path);
    long long n = 0;
    reader.readings(HistoryQuery{ch, from, from + day_ms, {}}, [&](const ReadingRow&, const std::string&) { ++n; });
    ms.push_back(seconds_since(q0) * 1000);
    got = n;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("query: one day of one channel (%lld rows): median %.2f ms, worst %.2f ms over %zu queries (target 50 ms)\n",
              got, ms[ms.size() / 2], ms.back(), ms.size());
  std::remove(path.c_str());
  std::remove((path + "-wal").c_str());
  std::remove((path + "-shm").c_str());
  return ms.back() <= 50 ? 0 : 1;
}
