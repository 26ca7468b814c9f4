// The journal on the plant network, on the virtual clock and the simulated
// bus with a real broker and a history store: every entry on `events` as
// `tempbus journal` prints it (a set as it is stored and as it ends, with who
// sent it; an alarm raised, acknowledged over `alarm/ack` and cleared),
// bridge/info saying the history is kept, and the sets an earlier run left
// without an end told to their faces once and never written again.
#include <modbus/modbus.h>

#include <cstdlib>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/gateway.h"
#include "gateway/faces.h"
#include "history/history_face.h"
#include "history/history_store.h"
#include "link/link.h"
#include "modbus/modbus_face.h"
#include "modbus/modbus_module.h"
#include "modbus/register_map.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/memory_port.h"
#include "platform/posix/fd_wait.h"
#include "tests/bridge/broker_rig.h"
#include "tests/support/sim_attach.h"

namespace tempbus {
namespace {

using nlohmann::json;

class JournalEvents : public ::testing::Test {
 protected:
  JournalEvents() : bus(make_sim_bus(8)), pacer(fake) {
    auto memory = std::make_unique<MemoryPort>(fake);
    connect_sim_bus(*memory, bus);
    core.port = std::move(memory);
    core.pacer = &pacer;
    set_up_after_startup(core, StartupAnswers{Language::en, ComPort::com1, 8});
  }
  // The faces as serve makes them, the history first; the bridge beside them.
  void start(bool writes = true) {
    BridgeOptions o = gateway_options(broker);
    o.writes = writes;
    FacesSetup setup;
    HistoryOptions h;
    h.file = db;
    setup.settings["history"] = h;
    ModbusOptions m;
    m.listen = ListenAddress{"127.0.0.1", 0};
    m.write = true;
    setup.settings["modbus"] = m;
    setup.bus = "hall1";
    setup.version = "1.0.0";
    faces = std::make_unique<Faces>(loop, core, fake, setup, sink);
    gateway = std::make_unique<Gateway>(core, fake, o, sink);
    loop.add(*gateway);
    gateway->start();
  }
  ~JournalEvents() override {
    if (gateway) loop.remove(*gateway);
    gateway.reset();
    if (modbus) {
      modbus_close(modbus);
      modbus_free(modbus);
    }
  }
  void pass() {
    poll_tick(core);
    loop.service();
    wait_on(&loop, 0.002);
    pacer.sleep_until(std::min(poll_due(core), fake.monotonic() + 0.05));
  }
  bool run_until(const std::function<bool()>& done, double virtual_seconds = 60) {
    const double end = fake.monotonic() + virtual_seconds;
    while (!done())
      if (fake.monotonic() >= end) return false;
      else pass();
    return true;
  }
  // A message from an MQTT 5 client that names itself in user properties.
  void publish_v5(const std::string& topic, const std::string& payload, const std::string& user,
                  const std::string& client) {
    std::string cmd = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.port()) + " -u " + Broker::kOperator.name +
                      " -P " + Broker::kOperator.password + " -V 5 -q 1 -t '" + topic + "' -m '" + payload + "'";
    if (!user.empty()) cmd += " -D publish user-property user " + user;
    if (!client.empty()) cmd += " -D publish user-property client_id " + client;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  std::vector<json> events(Subscriber& sub) const {
    std::vector<json> out;
    for (const Message& m : sub.messages())
      if (m.topic == "tempbus/hall1/events") out.push_back(json::parse(m.payload));
    return out;
  }
  std::optional<json> find(Subscriber& sub, const std::function<bool(const json&)>& fits) const {
    for (const json& e : events(sub))
      if (fits(e)) return e;
    return std::nullopt;
  }
  ModbusServer& modbus_server() { return dynamic_cast<ModbusFace&>(*faces->face("modbus")).server(); }
  template <class F>
  auto call(F f) {
    auto done = std::async(std::launch::async, std::move(f));
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      loop.service();
      wait_on(&loop, 0.005);
    }
    return done.get();
  }

  Broker broker;
  TempDir dir;
  std::string db = dir / "bus.db";
  FakePlatform fake{WallTime{2026, 12, 21, 10, 0, 0, 0}};
  std::shared_ptr<SimBus> bus;
  ClockPacer pacer;
  Core core;
  EventLoop loop;
  std::vector<std::string> log;
  std::function<void(const std::string&)> sink = [this](const std::string& l) { log.push_back(l); };
  std::unique_ptr<Faces> faces;
  std::unique_ptr<Gateway> gateway;
  modbus_t* modbus = nullptr;
};

TEST_F(JournalEvents, EveryEntryGoesOutOnEventsAndAnAlarmIsAcknowledgedOverMqtt) {
  start();
  Subscriber sub(broker.port(), Broker::kOperator, "tempbus/hall1/#");
  ASSERT_TRUE(run_until([&] { return gateway->bridge().taking_sets() && has_parameter_set(core.st.par, 2); }));
  ASSERT_TRUE(pump(gateway->bridge(), [&] { return sub.last("tempbus/hall1/bridge/info").has_value(); }));
  const json info = json::parse(*sub.last("tempbus/hall1/bridge/info"));
  EXPECT_EQ(info["history"], json({{"state", "kept"}, {"file", db}}));

  // A set from an MQTT 5 client that names its user and itself.
  publish_v5("tempbus/hall1/channel/1/set/W", R"({"value": 310, "id": "s-1"})", "anna", "scada-1");
  ASSERT_TRUE(run_until([&] { return core.sets.count(SetOrigin::mqtt, SetOutcome::verified) == 1; }));
  ASSERT_TRUE(pump(gateway->bridge(), [&] {
    return find(sub, [](const json& e) { return e.value("outcome", "") == "verified"; }).has_value();
  }));
  const json stored = *find(sub, [](const json& e) { return e.value("outcome", "") == "pending"; });
  const json ended = *find(sub, [](const json& e) { return e.value("outcome", "") == "verified"; });
  for (const json& e : {stored, ended}) {
    EXPECT_EQ(e["kind"], "write");
    EXPECT_EQ(e["origin"], "mqtt");
    EXPECT_EQ(e["who"], "anna@scada-1");
    EXPECT_EQ(e["code"], "W");
    EXPECT_EQ(e["value"], 310);
    EXPECT_EQ(e["set_id"], "s-1");
    EXPECT_EQ(e["channel"], 1);
  }
  EXPECT_EQ(stored["id"], ended["id"]);  // one set, its entry brought up to date
  EXPECT_TRUE(ended.contains("resolved"));

  // X above L+: the alarm is raised, acknowledged over MQTT with who, and cleared.
  core.sets.submit(SetRequest{SetOrigin::console, "", 2, kColLPlus, 0});
  const auto alarm = [&](const char* state) {
    return find(sub, [&](const json& e) { return e["kind"] == "alarm" && e["alarm"] == "high" && e["state"] == state; });
  };
  ASSERT_TRUE(run_until([&] { return pump(gateway->bridge(), [&] { return alarm("raised").has_value(); }, 0.01); }));
  const json raised = *alarm("raised");
  EXPECT_EQ(raised["channel"], 2);
  const int id = raised["id"].get<int>();
  publish_v5("tempbus/hall1/alarm/ack", "12345", "bert", "");  // no such alarm
  publish_v5("tempbus/hall1/alarm/ack", R"({"id": )" + std::to_string(id) + "}", "bert", "");
  ASSERT_TRUE(run_until([&] { return pump(gateway->bridge(), [&] { return alarm("acknowledged").has_value(); }, 0.01); }));
  const json acked = *alarm("acknowledged");
  EXPECT_EQ(acked["id"], id);
  EXPECT_EQ(acked["who"], "bert");
  EXPECT_EQ(acked["origin"], "mqtt");
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l == "mqtt: acknowledgement refused: no alarm 12345 stands unacknowledged";
  }));
  core.sets.submit(SetRequest{SetOrigin::console, "", 2, kColLPlus, 4095});
  ASSERT_TRUE(run_until([&] { return pump(gateway->bridge(), [&] { return alarm("cleared").has_value(); }, 0.01); }));
  EXPECT_EQ((*alarm("cleared"))["id"], id);
  // Nothing on events is retained, and each alarm entry went out once.
  for (const Message& m : sub.messages())
    if (m.topic == "tempbus/hall1/events") EXPECT_FALSE(m.retained);
  int alarm_entries = 0;
  for (const json& e : events(sub)) alarm_entries += e["kind"] == "alarm" && e["alarm"] == "high";
  EXPECT_EQ(alarm_entries, 3);
  EXPECT_EQ(core.journal.count("alarm"), 3u);
}

TEST_F(JournalEvents, AnAcknowledgementIsAWriteAndIsRefusedWithWritesOff) {
  start(false);
  Subscriber sub(broker.port(), Broker::kOperator, "tempbus/hall1/events");
  ASSERT_TRUE(run_until([&] { return gateway->bridge().taking_sets(); }));
  core.notify(LinkEvent{LinkEvent::Kind::line_lost});
  ASSERT_EQ(core.alarms.active().size(), 1u);
  publish_v5("tempbus/hall1/alarm/ack", std::to_string(core.alarms.active()[0].id), "bert", "");
  ASSERT_TRUE(run_until([&] {
    return std::any_of(log.begin(), log.end(), [](const std::string& l) {
      return l == "mqtt: acknowledgement refused: writes are off (the gateway runs without --mqtt-write)";
    });
  }, 10));
  EXPECT_FALSE(core.alarms.active()[0].acknowledged);
}

// An earlier run took an MQTT set and a Modbus write and stopped before
// either was read back.
TEST_F(JournalEvents, ASetAnEarlierRunLeftIsToldToItsFaceAndNeverWrittenAgain) {
  {
    HistoryOptions h;
    h.file = db;
    HistoryStore earlier(h, 0);
    JournalEntry e;
    e.kind = "write";
    e.outcome = "pending";
    e.code = "W";
    e.id = earlier.next_id();
    e.channel = 1, e.origin = "mqtt", e.who = "anna@scada-1", e.value = 777, e.set_id = "s-9";
    earlier.add(e);
    e.id = earlier.next_id();
    e.channel = 2, e.origin = "modbus", e.who = "10.0.0.7:50412", e.value = 666, e.set_id = "";
    earlier.add(e);
    earlier.flush();
  }
  start();
  Subscriber sub(broker.port(), Broker::kOperator, "tempbus/hall1/channel/+/result");
  ASSERT_TRUE(run_until([&] {
    return pump(gateway->bridge(), [&] { return sub.last("tempbus/hall1/channel/1/result").has_value(); }, 0.01);
  }, 20));
  EXPECT_EQ(json::parse(*sub.last("tempbus/hall1/channel/1/result")),
            json({{"code", "W"},
                  {"value", 777},
                  {"result", "abandoned"},
                  {"reason", "the gateway stopped before the set was read back; it is not written again"},
                  {"id", "s-9"}}));
  modbus = modbus_new_tcp("127.0.0.1", modbus_server().port());
  modbus_set_slave(modbus, 1);
  ASSERT_EQ(modbus_connect(modbus), 0);
  const auto result_register = [&](int ch) {
    uint16_t r = 0;
    EXPECT_EQ(call([&] { return modbus_read_input_registers(modbus, (ch - 1) * kRegisterBlock + 5, 1, &r); }), 1);
    return r;
  };
  EXPECT_EQ(result_register(2), static_cast<uint16_t>(WriteShown::abandoned));
  EXPECT_EQ(result_register(1), static_cast<uint16_t>(WriteShown::none));  // the MQTT set is told on MQTT
  // Neither is written again, and the result is told once.
  ASSERT_TRUE(run_until([&] { return has_parameter_set(core.st.par, 2); }));
  run_until([] { return false; }, 10);
  EXPECT_NE(bus->channel(1).params[kColW], 777);
  EXPECT_NE(bus->channel(2).params[kColW], 666);
  EXPECT_EQ(sub.count("tempbus/hall1/channel/1/result"), 1);
  // The face's next write shows its own result.
  EXPECT_EQ(call([&] { return modbus_write_register(modbus, kRegisterBlock, 320); }), 1);
  ASSERT_TRUE(run_until([&] { return core.sets.count(SetOrigin::modbus, SetOutcome::verified) == 1; }));
  EXPECT_EQ(result_register(2), static_cast<uint16_t>(WriteShown::verified));
}

}  // namespace
}  // namespace tempbus
