// Modbus-TCP clients against a gateway: N clients, each reading all 32
// channels' registers (input registers, discrete inputs, holding registers
// 0..511, and the scaled floats at input registers 2000..2511, in the
// largest reads allowed) R times a second for S seconds.
// Prints the requests made, failures and the request time p50/p99/max.
//   bench_modbus_clients PORT [CLIENTS] [RATE] [SECONDS]
#include <modbus/modbus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Shared by all client threads. Each one gathers its own figures and merges them under the mutex
// as it ends, so the lock never falls inside a timed request; main reads them only after the
// joins.
struct Tally {
  std::mutex m;
  std::vector<double> ms;
  long failed = 0;
};

// Runs one client on its own thread and connection, with one request outstanding at a time. A
// failed connect counts as one failure and adds no times.
void client(int port, double rate, double seconds, Tally& tally) {
  modbus_t* c = modbus_new_tcp("127.0.0.1", port);
  modbus_set_slave(c, 1);
  modbus_set_response_timeout(c, 1, 0);
  if (modbus_connect(c) != 0) {
    std::fprintf(stderr, "connect: %s\n", modbus_strerror(errno));
    std::lock_guard l(tally.m);
    ++tally.failed;
    return;
  }
  std::vector<double> mine;
  long failed = 0;
  uint16_t regs[125];
  uint8_t bits[512];
  const auto period = std::chrono::duration<double>(1.0 / rate);
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  auto next = Clock::now();
  while (Clock::now() < end) {
    const auto timed = [&](auto request) {
      const auto t0 = Clock::now();
      // A failed request is timed as well, so a response timeout of one second shows up in the
      // percentiles.
      if (request() < 0) ++failed;
      mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    };
    // Starts at 0, 125, 250, 375 and 500, the last read taking the remaining 12 registers: 15
    // register reads and one bit read make 16 requests a round.
    for (int at = 0; at < 512; at += 125) {
      const int n = std::min(125, 512 - at);
      timed([&] { return modbus_read_input_registers(c, at, n, regs); });
      timed([&] { return modbus_read_registers(c, at, n, regs); });
      timed([&] { return modbus_read_input_registers(c, 2000 + at, n, regs); });  // the scaled floats
    }
    timed([&] { return modbus_read_input_bits(c, 0, 512, bits); });
    // Counted from the schedule, not from now: after a slow round the next ones start without
    // sleeping until the client has caught up.
    next += std::chrono::duration_cast<Clock::duration>(period);
    std::this_thread::sleep_until(next);
  }
  modbus_close(c);
  modbus_free(c);
  std::lock_guard l(tally.m);
  tally.ms.insert(tally.ms.end(), mine.begin(), mine.end());
  tally.failed += failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_modbus_clients PORT [CLIENTS] [RATE] [SECONDS]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int clients = argc > 2 ? std::atoi(argv[2]) : 8;
  const double rate = argc > 3 ? std::atof(argv[3]) : 10;
  const double seconds = argc > 4 ? std::atof(argv[4]) : 60;
  Tally tally;
  std::vector<std::thread> threads;
  // std::ref is needed because a thread copies its arguments, and the mutex makes a Tally
  // uncopyable.
  for (int i = 0; i < clients; ++i) threads.emplace_back(client, port, rate, seconds, std::ref(tally));
  for (auto& t : threads) t.join();
  auto& d = tally.ms;
  std::sort(d.begin(), d.end());
  // Takes the sorted time at index q times the count, rounded down: of 5 times, 0.5 gives index 2,
  // the middle one. The clamp keeps the index inside the vector.
  const auto at = [&](double q) { return d.empty() ? 0.0 : d[std::min(d.size() - 1, static_cast<std::size_t>(q * static_cast<double>(d.size())))]; };
  std::printf("modbus: %d clients x %.0f/s for %.0f s: %zu requests, %ld failed, p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
              clients, rate, seconds, d.size(), tally.failed, at(0.5), at(0.99), d.empty() ? 0.0 : d.back());
  return tally.failed == 0 ? 0 : 1;
}
