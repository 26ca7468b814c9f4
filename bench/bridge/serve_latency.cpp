// The way of a value from the bus to a subscriber, as serve runs it: serve's
// loop polls the simulated bus (32 channels, on the real clock) and bridges it
// to a broker on this machine. The bus's temperatures move every half second,
// so that most replies bring new values; every reply the link accepts that changes the
// channel's X or Y is timed from the moment of acceptance to the arrival of
// the channel's state with those values at a subscriber. A reply whose values
// never arrive is counted as lost.
//
// Run:  build/bench_serve_latency [SECONDS]        (default 60)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/mqtt_options.h"
#include "gateway/serve.h"
#include "platform/posix/fd_wait.h"
#include "platform/posix/system_clock.h"
#include "sim/sim_port.h"
#include "tests/bridge/broker_rig.h"

using namespace tempbus;
using RealClock = std::chrono::steady_clock;

namespace {

struct Accepted {
  int channel;
  int16_t x, y;
  RealClock::time_point at;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::stod(argv[1]) : 60;
  Broker broker;
  SystemClock clock;
  ServeSetup setup;
  setup.device = "the simulated bus";
  MqttOptions mqtt;
  mqtt.url = "mqtt://127.0.0.1:" + std::to_string(broker.port());
  mqtt.user = Broker::kGateway.name;
  mqtt.password = Broker::kGateway.password;
  mqtt.bus_id = Broker::kGateway.name;
  setup.faces.settings["mqtt"] = mqtt;
  setup.faces.line_for = [](ComPort) { return FaceLine{"demo", "demo"}; };
  Subscriber sub(broker.port(), Broker::kOperator, "tempbus/hall1/channel/+/state");

  SimBus::Options bus_options;
  bus_options.channels = kMaxChannels;
  auto port = std::make_unique<SimPort>(clock, bus_options);
  SimBus& bus = port->bus();
  PosixPoller poller;
  Server server(clock, poller, std::move(port), setup, [](const std::string& l) { std::fprintf(stderr, "%s\n", l.c_str()); });
  std::vector<Accepted> accepted;
  Core& core = server.core();
  core.observers.add([&](const LinkEvent& e) {
    if (e.kind == LinkEvent::Kind::reply_accepted)
      accepted.push_back({e.channel, core.st.par(e.channel, kColX), core.st.par(e.channel, kColY), RealClock::now()});
  });
  const auto end = RealClock::now() + std::chrono::duration<double>(seconds);
  auto next_move = RealClock::now();
  int step = 0;
  while (RealClock::now() < end) {
    if (RealClock::now() >= next_move) {
      ++step;
      for (int ch = 1; ch <= kMaxChannels; ++ch) bus.channel(ch).set_temperature(20.0 + (step * 7 + ch) % 60);
      next_move += std::chrono::milliseconds(500);
    }
    server.pass();
  }
  // What is still on its way gets a moment to arrive.
  const auto settle = RealClock::now() + std::chrono::milliseconds(300);
  while (RealClock::now() < settle) server.pass();
  server.stop();

  // A reply that brings the values already published publishes nothing:
  // only changes are timed.
  struct State {
    std::string topic;
    int x, y;
    RealClock::time_point at;
  };
  std::vector<State> states;
  for (const Message& m : sub.messages()) {
    const auto doc = nlohmann::json::parse(m.payload);
    states.push_back({m.topic, doc["x"].get<int>(), doc["y"].get<int>(), m.at});
  }
  std::map<int, std::pair<int16_t, int16_t>> last;
  std::vector<double> ms;
  int lost = 0;
  for (const Accepted& a : accepted) {
    const auto prev = last.find(a.channel);
    const bool same = prev != last.end() && prev->second == std::pair(a.x, a.y);
    last[a.channel] = {a.x, a.y};
    if (same) continue;
    const std::string topic = "tempbus/hall1/channel/" + std::to_string(a.channel) + "/state";
    const auto m = std::find_if(states.begin(), states.end(), [&](const State& s) {
      return s.at >= a.at && s.topic == topic && s.x == a.x && s.y == a.y;
    });
    if (m == states.end()) ++lost;
    else ms.push_back(std::chrono::duration<double, std::milli>(m->at - a.at).count());
  }
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) {
    std::printf("no value changed in %.0f s\n", seconds);
    return 1;
  }
  std::printf("reply accepted -> subscriber, %zu replies accepted in %.0f s, %zu changes of X or Y timed, %d lost: "
              "p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              accepted.size(), seconds, ms.size(), lost, ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back());
  return lost == 0 ? 0 : 1;
}
