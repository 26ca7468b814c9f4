#pragma once
// The bridge against a real broker: a bus of eight channels, three of them
// heard, a bridge on the fake platform's virtual clock and the broker of the
// test, with the helpers its tests share.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "platform/cp437.h"
#include "platform/fake/fake_platform.h"
#include "tests/bridge/broker_rig.h"
#include "tests/bridge/bus_state.h"

namespace tempbus {

class BridgeTest : public ::testing::Test {
 protected:
  explicit BridgeTest(bool tls = false) : broker(tls) {
    core.pacer = &pacer;  // the set service's time: the virtual clock
    set_up_bus(st, 8);
    st.chan_name[1] = std::string("Kühlung"_cp);
    // Channel 1: parameter set read, low alarm on.
    set_row(1, {{kColX, 235}, {kColW, 240}, {kColY, 37}, {kColE4, 0x8}, {kColG4, 10}, {kColLMinus, 100},
                {kColLPlus, 400}, {kColMark, kMarkRead}});
    // Channel 2: parameter set read, sensor failed.
    set_row(2, {{kColX, 3000}, {kColW, 200}, {kColE3, 0x8}, {kColG4, 10}, {kColMark, kMarkRead}});
    // Channel 5: process values only, no parameter set yet.
    set_row(5, {{kColX, 180}});
    for (int ch : {1, 2}) hear(ch, true, true);
    hear(5, true, false);
  }

  // The link accepted the channel's process values and/or parameter set now.
  void hear(int ch, bool values, bool params) {
    ChannelFreshness& f = core.link.fresh[ch];
    f.reply = fake.monotonic();
    if (values) f.values = f.reply;
    if (params) f.params = f.reply;
  }

  void set_row(int ch, std::initializer_list<std::pair<int, int>> cells) {
    for (auto [col, v] : cells) st.par(ch, col) = static_cast<int16_t>(v);
  }

  BridgeOptions options(bool writes = true) {
    BridgeOptions o;
    o.url = parse_mqtt_url("mqtt://127.0.0.1:" + std::to_string(broker.port()));
    o.auth_file = broker.auth_file(Broker::kGateway, Broker::kGateway.password);
    o.credentials = read_credentials(o.auth_file);
    o.bus_id = "hall1";
    o.writes = writes;
    return o;
  }

  void open(BridgeOptions o) {
    o.version = "1.0.0";
    bridge = std::make_unique<Bridge>(core, fake, std::move(o), [this](const std::string& l) { log.push_back(l); });
    bridge->start();
  }

  void connect(bool writes = true) {
    open(options(writes));
    ASSERT_TRUE(pump(*bridge, [&] { return bridge->taking_sets(); })) << joined_log();
  }

  static std::string topic(const std::string& rest) { return "tempbus/hall1/" + rest; }

  std::unique_ptr<Subscriber> subscribe() {
    return std::make_unique<Subscriber>(broker.port(), Broker::kOperator, "tempbus/hall1/#");
  }

  // Pumps until `sub` has one more message on `t` than `before`.
  bool wait_for(Subscriber& sub, const std::string& t, int before) {
    return pump(*bridge, [&] { return sub.count(t) > before; });
  }

  std::optional<nlohmann::json> last_json(Subscriber& sub, const std::string& t) {
    auto p = sub.last(t);
    if (!p) return std::nullopt;
    return nlohmann::json::parse(*p);
  }

  bool logged(const std::string& part) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  std::string joined_log() const {
    std::string s;
    for (const auto& l : log) s += l + "\n";
    return s;
  }

  // Lets virtual time pass for the bridge, with a little real time for the
  // network; the channels heard so far go on answering, as a polled bus does.
  void advance(double seconds, double real = 0.1) {
    fake.wait_for_input(seconds);
    if (polling)
      for (int ch = 1; ch < kChannelRows; ++ch)
        if (core.link.fresh[ch].reply) hear(ch, core.link.fresh[ch].values.has_value(), core.link.fresh[ch].params.has_value());
    pump(*bridge, [] { return false; }, real);
  }

  Broker broker;
  FakePlatform fake{WallTime{2026, 12, 21, 10, 0, 0, 0}};
  ClockPacer pacer{fake};
  Core core;
  State& st = core.st;
  LinkTraffic& stats = core.link.traffic;
  bool polling = true;  // advance() keeps the heard channels fresh
  std::vector<std::string> log;
  std::unique_ptr<Bridge> bridge;
};

}  // namespace tempbus
