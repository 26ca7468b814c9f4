// The road of a set from every face, on the virtual clock and the simulated
// bus: the bridge (against a real broker), the Modbus server and the metrics
// endpoint registered in one loop as serve registers them, beside the
// console's change box. Each face's set goes through the core's one set
// service to the wire and comes back to its face verified; a channel kept off
// the network is refused by every network face, and the metrics count it all.
#include <modbus/modbus.h>

#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/gateway.h"
#include "gateway/faces.h"
#include "metrics/metrics_face.h"
#include "metrics/metrics_module.h"
#include "modbus/modbus_face.h"
#include "modbus/modbus_module.h"
#include "link/link.h"
#include "modbus/register_map.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/memory_port.h"
#include "platform/posix/fd_wait.h"
#include "tests/bridge/broker_rig.h"
#include "tests/support/sim_attach.h"

namespace tempbus {
namespace {

using nlohmann::json;

class SetRoad : public ::testing::Test {
 protected:
  SetRoad() : bus(make_sim_bus(8)), pacer(fake) {
    auto memory = std::make_unique<MemoryPort>(fake);
    connect_sim_bus(*memory, bus);
    core.port = std::move(memory);
    core.pacer = &pacer;
    set_up_after_startup(core, StartupAnswers{Language::en, ComPort::com1, 8});
    BridgeOptions o = gateway_options(broker);
    o.writes = true;
    gateway = std::make_unique<Gateway>(core, fake, o, sink);
    FacesSetup setup;
    ModbusOptions m;
    m.listen = ListenAddress{"127.0.0.1", 0};
    m.write = true;
    setup.settings["modbus"] = m;
    MetricsOptions h;
    h.listen = ListenAddress{"127.0.0.1", 0};
    setup.settings["metrics"] = h;
    setup.bus = "hall1";
    setup.version = "1.0.0";
    faces = std::make_unique<Faces>(loop, core, fake, setup, sink);
    loop.add(*gateway);
    gateway->start();
  }
  ~SetRoad() override {
    loop.remove(*gateway);
    if (modbus) {
      modbus_close(modbus);
      modbus_free(modbus);
    }
  }

  // serve's pass: the poll tick, every face's due work, what is ready.
  void pass() {
    poll_tick(core);
    loop.service();
    wait_on(&loop, 0.002);
    pacer.sleep_until(std::min(poll_due(core), fake.monotonic() + 0.05));
  }
  bool run_until(const std::function<bool()>& done, double virtual_seconds = 40) {
    const double end = fake.monotonic() + virtual_seconds;
    while (!done())
      if (fake.monotonic() >= end) return false;
      else pass();
    return true;
  }
  // A blocking Modbus call in a thread while the loop runs.
  template <class F>
  auto call(F f) {
    auto done = std::async(std::launch::async, std::move(f));
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      loop.service();
      wait_on(&loop, 0.005);
    }
    return done.get();
  }
  int modbus_write(int address, uint16_t value) {
    return call([&] { return modbus_write_register(modbus, address, value) < 0 ? errno : 0; });
  }
  uint16_t result_register(int ch) {
    uint16_t r = 0;
    EXPECT_EQ(call([&] { return modbus_read_input_registers(modbus, (ch - 1) * kRegisterBlock + 5, 1, &r); }), 1);
    return r;
  }
  std::optional<json> result(Subscriber& sub, int ch) {
    const auto r = sub.last("tempbus/hall1/channel/" + std::to_string(ch) + "/result");
    return r ? std::optional<json>(json::parse(*r)) : std::nullopt;
  }
  ModbusServer& modbus_server() { return dynamic_cast<ModbusFace&>(*faces->face("modbus")).server(); }
  uint64_t count(SetOrigin o, SetOutcome e) const { return core.sets.count(o, e); }

  Broker broker;
  FakePlatform fake{WallTime{2026, 12, 21, 10, 0, 0, 0}};
  std::shared_ptr<SimBus> bus;
  ClockPacer pacer;
  Core core;
  EventLoop loop;
  std::vector<std::string> log;
  std::function<void(const std::string&)> sink = [this](const std::string& l) { log.push_back(l); };
  std::unique_ptr<Gateway> gateway;
  std::unique_ptr<Faces> faces;
  modbus_t* modbus = nullptr;
};

TEST_F(SetRoad, EachFacesSetReachesTheWireAndComesBackVerifiedAndAChannelOffTheNetworkIsRefusedByEach) {
  Subscriber sub(broker.port(), Broker::kOperator, "tempbus/hall1/channel/+/result");
  ASSERT_TRUE(run_until([&] { return gateway->bridge().taking_sets() && sub.subscribed(); }));
  ASSERT_TRUE(run_until([&] {
    for (int ch = 1; ch <= 4; ++ch)
      if (!core.link.fresh.at(static_cast<std::size_t>(ch)).params) return false;
    return true;
  }));
  modbus = modbus_new_tcp("127.0.0.1", modbus_server().port());
  modbus_set_slave(modbus, 1);
  modbus_set_response_timeout(modbus, 2, 0);
  ASSERT_EQ(modbus_connect(modbus), 0);
  std::vector<SetRecord> heard;  // what a journal of writes would keep
  core.sets.listen([&](const SetRecord& r) {
    if (r.stage == SetStage::ended) heard.push_back(r);
  });

  // MQTT: channel 1 W = 310, its result the value the controller holds.
  sub.publish("tempbus/hall1/channel/1/set/W", R"({"value": 310, "id": "road"})");
  // Modbus: channel 2 W = 320 (holding register +0 of its block).
  EXPECT_EQ(modbus_write(kRegisterBlock, 320), 0);
  // The console's change box: channel 3 W = 330.
  core.sets.submit(SetRequest{SetOrigin::console, "", 3, kColW, 330});
  ASSERT_TRUE(run_until([&] {
    return count(SetOrigin::mqtt, SetOutcome::verified) == 1 && count(SetOrigin::modbus, SetOutcome::verified) == 1 &&
           count(SetOrigin::console, SetOutcome::verified) == 1;
  })) << heard.size();
  // On the wire and read back: the simulated controllers hold the values.
  EXPECT_EQ(bus->channel(1).params[kColW], 310);
  EXPECT_EQ(bus->channel(2).params[kColW], 320);
  EXPECT_EQ(bus->channel(3).params[kColW], 330);
  ASSERT_TRUE(pump(gateway->bridge(), [&] { return result(sub, 1).has_value(); }));
  EXPECT_EQ(*result(sub, 1), json({{"code", "W"}, {"value", 310}, {"result", "verified"}, {"reason", ""}, {"id", "road"}}));
  EXPECT_EQ(result_register(2), static_cast<uint16_t>(WriteShown::verified));
  ASSERT_EQ(heard.size(), 3u);
  for (const SetRecord& r : heard) EXPECT_EQ(r.outcome, SetOutcome::verified) << origin_name(r.origin);

  // Channel 4 kept off the network: every network face refuses it, the console still writes it.
  core.settings[4].publish = false;
  gateway->bridge().settings_changed(false, true, std::nullopt);
  sub.publish("tempbus/hall1/channel/4/set/W", "340");
  ASSERT_TRUE(pump(gateway->bridge(), [&] { return result(sub, 4).has_value(); }));
  EXPECT_EQ((*result(sub, 4))["result"], "refused");
  EXPECT_EQ((*result(sub, 4))["reason"], "unknown channel 4 (the bus has channels 1 to 8)");
  EXPECT_EQ(modbus_write(3 * kRegisterBlock, 340), EMBXILADD);
  core.sets.allow(SetOrigin::web, true);  // a face to come, with its writes on
  EXPECT_TRUE(core.sets.submit(SetRequest{SetOrigin::web, "operator", 4, kColW, 340}).refusal == SetRefusal::not_published);
  EXPECT_EQ(result_register(4), static_cast<uint16_t>(WriteShown::none));  // off the network: nothing shown
  core.sets.submit(SetRequest{SetOrigin::console, "", 4, kColW, 350});
  ASSERT_TRUE(run_until([&] { return count(SetOrigin::console, SetOutcome::verified) == 2; }));
  EXPECT_EQ(bus->channel(4).params[kColW], 350);

  const std::string metrics = dynamic_cast<MetricsFace&>(*faces->face("metrics")).server().answer("GET", "/metrics").body;
  for (const char* line : {R"(tempbus_writes_total{bus="hall1",origin="mqtt",outcome="verified"} 1)",
                           R"(tempbus_writes_total{bus="hall1",origin="modbus",outcome="verified"} 1)",
                           R"(tempbus_writes_total{bus="hall1",origin="console",outcome="verified"} 2)",
                           R"(tempbus_writes_total{bus="hall1",origin="mqtt",outcome="refused"} 1)",
                           R"(tempbus_writes_total{bus="hall1",origin="modbus",outcome="refused"} 1)"})
    EXPECT_NE(metrics.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << metrics;
  EXPECT_EQ(core.sets.count(SetOrigin::web, SetOutcome::refused), 1u);
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.starts_with("modbus: write refused: channel 4 W = 340 (raw) from 127.0.0.1:") &&
           l.ends_with(": channel 4 is not published (publish = false)");
  }));
}

}  // namespace
}  // namespace tempbus
