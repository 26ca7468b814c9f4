// The bridge's own share of a value's way to a subscriber: a value changes in
// the table, the bridge's next pass publishes it, a subscriber on the same
// machine receives it. The loop waits in poll() on the broker socket with the
// main loop's 10 ms pacing, so the figures hold for the program's loop too.
// Also the CPU the bridge's loop costs while 32 channels change now and then.
//
// Run:  build/bridge/bench_bridge_publish [ROUNDS]        (default 1000)
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge.h"
#include "platform/posix/system_clock.h"
#include "tests/bridge/broker_rig.h"
#include "tests/bridge/bus_state.h"

using namespace tempbus;
using RealClock = std::chrono::steady_clock;

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);  // the loop's thread: not the subscriber's
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One pass of a main loop: wait up to 10 ms on the broker socket, then service.
void pass(Bridge& b) {
  const int fd = b.socket();
  if (fd >= 0) {
    pollfd p{fd, static_cast<short>(POLLIN | (b.wants_write() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 10) > 0) {
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) b.on_readable();
      if (p.revents & POLLOUT) b.on_writable();
    }
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  b.service();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 1000;
  Broker broker;
  SystemClock clock;
  Core core;
  State& st = core.st;
  set_up_bus(st, 32);
  for (int ch = 1; ch <= 32; ++ch) {
    st.par(ch, kColG4) = 10;
    core.link.fresh[ch].values = core.link.fresh[ch].params = core.link.fresh[ch].reply = clock.monotonic();
  }
  Bridge bridge(core, clock, gateway_options(broker), [](const std::string& l) { std::fprintf(stderr, "%s\n", l.c_str()); });
  bridge.start();
  while (!bridge.taking_sets()) pass(bridge);
  Subscriber sub(broker.port(), Broker::kOperator, "tempbus/hall1/channel/+/x");

  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const int ch = i % 32 + 1;
    const std::string t = "tempbus/hall1/channel/" + std::to_string(ch) + "/x";
    const int16_t v = static_cast<int16_t>(1000 + i % 2000);
    // A reply is taken into the table, and the loop's pass goes on to the bridge.
    const auto t0 = RealClock::now();
    st.par(ch, kColX) = v;
    core.link.fresh[ch].values = core.link.fresh[ch].reply = clock.monotonic();
    bridge.service();
    std::optional<Message> m;
    while (!(m = sub.last_message(t)) || m->payload != std::to_string(v)) pass(bridge);
    ms.push_back(std::chrono::duration<double, std::milli>(m->at - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("table change -> subscriber, %d rounds: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", rounds,
              ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back());

  // Idle with traffic: every 0.55 s one channel's X changes, as a poll cycle would.
  const double c0 = cpu_seconds();
  const auto t0 = RealClock::now();
  auto next_change = t0;
  int k = 0;
  while (RealClock::now() - t0 < std::chrono::seconds(10)) {
    if (RealClock::now() >= next_change) {
      st.par(k % 32 + 1, kColX) = static_cast<int16_t>(500 + k % 100);
      ++k;
      next_change += std::chrono::milliseconds(550);
    }
    pass(bridge);
  }
  const double wall = std::chrono::duration<double>(RealClock::now() - t0).count();
  const double with_bridge = 100 * (cpu_seconds() - c0) / wall;

  // The same loop's pacing alone: poll() on the socket for 10 ms, no service().
  const double c1 = cpu_seconds();
  const auto t1 = RealClock::now();
  while (RealClock::now() - t1 < std::chrono::seconds(10)) {
    pollfd p{bridge.socket(), POLLIN, 0};
    ::poll(&p, 1, 10);
    if (p.revents & POLLIN) bridge.on_readable();
  }
  const double pacing = 100 * (cpu_seconds() - c1) / std::chrono::duration<double>(RealClock::now() - t1).count();
  std::printf("loop CPU over %.0f s, a change every 0.55 s: %.3f %% of a core with the bridge, %.3f %% for the 10 ms "
              "pacing alone\n",
              wall, with_bridge, pacing);
  bridge.stop();
}
