// The bridge against a real broker: what a subscriber sees of the table, what
// becomes of sets, and how the bridge lives through the broker going away.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "bridge/bridge.h"
#include "bridge/channel_report.h"
#include "platform/cp437.h"
#include "platform/errors.h"
#include "platform/fake/fake_platform.h"
#include "tests/bridge/broker_rig.h"
#include "tests/bridge/bus_state.h"

namespace tempbus {
namespace {

using nlohmann::json;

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

  std::optional<json> last_json(Subscriber& sub, const std::string& t) {
    auto p = sub.last(t);
    if (!p) return std::nullopt;
    return json::parse(*p);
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

TEST_F(BridgeTest, RetainedStateCarriesOnlyWhatWasRead) {
  connect();
  bridge->on_link(true);
  // Published before anyone listens: what arrives is what the broker retained.
  pump(*bridge, [] { return false; }, 0.3);
  auto sub = subscribe();
  ASSERT_TRUE(pump(*bridge, [&] { return sub->last(topic("channel/5/state")).has_value() && sub->last(topic("stats")); }));

  EXPECT_EQ(sub->last(topic("status")), "online");
  EXPECT_EQ(sub->last(topic("link")), "ok");
  const json s1 = *last_json(*sub, topic("channel/1/state"));
  EXPECT_EQ(s1["channel"], 1);
  EXPECT_EQ(s1["name"], "Kühlung");
  EXPECT_EQ(s1["quality"], "good");
  EXPECT_EQ(s1["unit"], "°C");
  EXPECT_EQ(s1["x"], 235);
  EXPECT_EQ(s1["w"], 240);
  EXPECT_EQ(s1["y"], 37);
  EXPECT_EQ(s1["l_minus"], 100);
  EXPECT_EQ(s1["alarm_low"], true);
  EXPECT_EQ(s1["alarm_high"], false);
  EXPECT_EQ(s1["sensor_error"], false);
  EXPECT_EQ(s1["mark"], "D");
  EXPECT_EQ(s1["time"].get<std::string>().substr(0, 19), "2026-12-21T10:00:00");
  EXPECT_EQ(s1["params_time"].get<std::string>().substr(0, 19), "2026-12-21T10:00:00");
  EXPECT_EQ(s1["raw"]["x"], 235);
  EXPECT_EQ(sub->last(topic("channel/1/x")), "235");
  EXPECT_EQ(sub->last(topic("channel/1/w")), "240");
  EXPECT_EQ(sub->last(topic("channel/1/availability")), "online");

  // A failed sensor: X is no measurement, its raw figure stays in "raw".
  const json s2 = *last_json(*sub, topic("channel/2/state"));
  EXPECT_EQ(s2["quality"], "sensor_error");
  EXPECT_EQ(s2["x"], nullptr);
  EXPECT_EQ(s2["raw"]["x"], 3000);
  EXPECT_EQ(s2["sensor_error"], true);
  EXPECT_FALSE(sub->last(topic("channel/2/x")));
  // Process values without a parameter set: the parameters are null.
  const json s5 = *last_json(*sub, topic("channel/5/state"));
  EXPECT_EQ(s5["x"], 180);
  EXPECT_EQ(s5["w"], nullptr);
  EXPECT_EQ(s5["params_time"], nullptr);
  EXPECT_EQ(s5["mark"], "");
  EXPECT_FALSE(sub->last(topic("channel/5/w")));
  // A channel the bus never answered for has no state, and is offline.
  EXPECT_FALSE(sub->last(topic("channel/3/state")));
  EXPECT_FALSE(sub->last(topic("channel/3/x")));
  EXPECT_EQ(sub->last(topic("channel/3/availability")), "offline");
  for (const Message& m : sub->messages()) EXPECT_TRUE(m.retained) << m.topic;
}

TEST_F(BridgeTest, ScaleAndUnitComeFromTheChannelsSettings) {
  core.settings[1].scale = 0.1;
  core.settings[1].unit = "K";
  core.settings[4].publish = false;
  hear(4, true, true);
  connect();
  auto sub = subscribe();
  ASSERT_TRUE(pump(*bridge, [&] { return sub->last(topic("channel/1/state")) && sub->last(topic("channel/1/x")); }));
  const json s1 = *last_json(*sub, topic("channel/1/state"));
  EXPECT_EQ(s1["x"], 23.5);
  EXPECT_EQ(s1["w"], 24);
  EXPECT_EQ(s1["y"], 37);  // the output is no temperature
  EXPECT_EQ(s1["raw"]["x"], 235);
  EXPECT_EQ(s1["unit"], "K");
  EXPECT_EQ(sub->last(topic("channel/1/x")), "23.5");
  EXPECT_FALSE(sub->last(topic("channel/4/state")));
  EXPECT_FALSE(sub->last(topic("channel/4/availability")));
}

// What Home Assistant's MQTT discovery accepts of each component we announce:
// every key known, the required ones present, enumerations within their values.
struct Schema {
  std::set<std::string> keys;
  std::set<std::string> required;
};
const std::set<std::string> kCommonKeys = {
    "name", "unique_id", "object_id", "default_entity_id", "state_topic", "value_template", "availability",
    "availability_mode", "availability_topic", "availability_template", "payload_available",
    "payload_not_available", "device", "origin", "icon", "entity_category", "enabled_by_default",
    "json_attributes_topic", "json_attributes_template", "qos", "encoding", "device_class"};
std::map<std::string, Schema> discovery_schema() {
  auto with = [](std::set<std::string> extra, std::set<std::string> required) {
    extra.insert(kCommonKeys.begin(), kCommonKeys.end());
    return Schema{extra, required};
  };
  return {
      {"sensor", with({"state_class", "unit_of_measurement", "suggested_display_precision", "expire_after",
                       "force_update", "last_reset_value_template", "options"},
                      {"state_topic"})},
      {"binary_sensor", with({"payload_on", "payload_off", "off_delay", "expire_after", "force_update"},
                             {"state_topic"})},
      {"number", with({"command_topic", "command_template", "min", "max", "step", "mode", "unit_of_measurement",
                       "optimistic", "retain", "payload_reset"},
                      {"command_topic"})},
  };
}
const std::set<std::string> kDeviceKeys = {"identifiers", "connections", "name", "model", "model_id", "manufacturer",
                                           "sw_version", "hw_version", "serial_number", "suggested_area",
                                           "via_device", "configuration_url"};
const std::map<std::string, std::set<std::string>> kDeviceClasses = {
    {"sensor", {"temperature"}}, {"binary_sensor", {"problem", "connectivity"}}, {"number", {"temperature"}}};

TEST_F(BridgeTest, DiscoveryIsCompleteValidAndLeavesNothingStale) {
  st.par(2, kColK7) = 0x8;  // channel 2 counts in °F
  // Left by earlier runs: channel 1's W as a sensor (writes were off), and a
  // channel this bus no longer has.
  const std::string stale_w = "homeassistant/sensor/tempbus_hall1/1_w/config";
  const std::string stale_12 = "homeassistant/sensor/tempbus_hall1/12_x/config";
  {
    Subscriber earlier(broker.port(), Broker::kGateway, "homeassistant/#");
    earlier.publish(stale_w, R"({"name":"W"})", true);
    earlier.publish(stale_12, R"({"name":"X"})", true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto sub = subscribe();
  BridgeOptions o = options();
  o.discovery = true;
  open(o);
  bridge->on_link(true);
  ASSERT_TRUE(pump(*bridge, [&] { return bridge->taking_sets(); }));
  pump(*bridge, [] { return false; }, 0.5);
  Subscriber ha(broker.port(), Broker::kOperator, "homeassistant/#");
  const std::string gateway = "homeassistant/binary_sensor/tempbus_hall1/link/config";
  ASSERT_TRUE(pump(*bridge, [&] { return ha.last(gateway) && ha.last("homeassistant/number/tempbus_hall1/2_w/config"); }));
  pump(*bridge, [] { return false; }, 0.2);

  // Only what this run announces is left.
  EXPECT_EQ(ha.count(stale_w), 0) << "a stale config is still retained";
  EXPECT_EQ(ha.count(stale_12), 0);

  std::set<std::string> published;
  for (const Message& m : sub->messages()) published.insert(m.topic);
  const auto schema = discovery_schema();
  std::map<std::string, json> configs;
  for (const Message& m : ha.messages()) configs[m.topic] = json::parse(m.payload);
  // The gateway and every channel of the bus, 8 entities each: also those
  // never heard, which are shown unavailable until they answer.
  ASSERT_EQ(configs.size(), 1u + 8 * 8) << joined_log();
  std::set<std::string> unique_ids;
  // Home Assistant makes an entity id of the device's and the entity's names,
  // slugified: they must differ within a device (L- and L+ both gave "l").
  std::map<std::string, std::set<std::string>> slugs;
  for (const auto& [t, c] : configs) {
    const std::string component = t.substr(14, t.find('/', 14) - 14);
    ASSERT_TRUE(schema.count(component)) << t;
    const Schema& sc = schema.at(component);
    for (const auto& [key, value] : c.items()) EXPECT_TRUE(sc.keys.count(key)) << t << ": unknown key " << key;
    for (const std::string& key : sc.required) EXPECT_TRUE(c.contains(key)) << t << ": no " << key;
    EXPECT_TRUE(unique_ids.insert(c["unique_id"].get<std::string>()).second) << t;
    std::string slug;
    for (char ch : c["name"].get<std::string>())
      if (std::isalnum(static_cast<unsigned char>(ch))) slug += static_cast<char>(std::tolower(ch));
      else if (!slug.empty() && slug.back() != '_') slug += '_';
    EXPECT_TRUE(slugs[c["device"]["identifiers"][0]].insert(slug).second) << t << ": " << slug;
    if (c.contains("device_class")) EXPECT_TRUE(kDeviceClasses.at(component).count(c["device_class"].get<std::string>())) << t;
    if (c.value("device_class", "") == "temperature")
      EXPECT_TRUE(std::set<std::string>({"°C", "°F", "K"}).count(c["unit_of_measurement"].get<std::string>())) << t;
    ASSERT_TRUE(c["device"].is_object()) << t;
    for (const auto& [key, value] : c["device"].items()) EXPECT_TRUE(kDeviceKeys.count(key)) << t << ": device " << key;
    EXPECT_FALSE(c["device"]["identifiers"].empty()) << t;
    if (c.contains("mode")) EXPECT_TRUE(std::set<std::string>({"auto", "box", "slider"}).count(c["mode"].get<std::string>()));
    // Topics that exist: state (of a channel heard) and availability are
    // published, commands are set topics.
    const int channel = std::atoi(t.c_str() + t.find("_hall1/") + 7);
    const bool heard = channel == 0 || core.link.fresh[channel].reply.has_value();
    if (heard) EXPECT_TRUE(published.count(c["state_topic"].get<std::string>())) << t << ": " << c["state_topic"];
    if (c.contains("availability")) {
      EXPECT_EQ(c["availability_mode"], "all");
      for (const json& a : c["availability"]) EXPECT_TRUE(published.count(a["topic"].get<std::string>())) << t << ": " << a;
    } else {
      EXPECT_TRUE(published.count(c["availability_topic"].get<std::string>())) << t;
    }
    if (c.contains("command_topic")) {
      const std::string cmd = c["command_topic"];
      const std::string code = cmd.substr(cmd.rfind('/') + 1);
      EXPECT_TRUE(cmd.starts_with(topic("channel/"))) << cmd;
      EXPECT_TRUE(read_set(st, cmd.substr(22, cmd.find('/', 22) - 22), code, "1").column != 0) << cmd;
    }
    // A template names a key of the state.
    if (heard && c["state_topic"].get<std::string>().ends_with("/state")) {
      const std::string tpl = c["value_template"];
      const auto at = tpl.find("value_json.") + 11;
      const std::string key = tpl.substr(at, tpl.find_first_of(" }", at) - at);
      EXPECT_TRUE(last_json(*sub, c["state_topic"]).value().contains(key)) << t << ": " << key;
    }
  }
  const json x1 = configs.at("homeassistant/sensor/tempbus_hall1/1_x/config");
  EXPECT_EQ(x1["device_class"], "temperature");
  EXPECT_EQ(x1["state_class"], "measurement");
  EXPECT_EQ(x1["device"]["name"], "Kühlung");
  EXPECT_EQ(x1["device"]["via_device"], "tempbus_hall1");
  EXPECT_EQ(configs.at(gateway)["device"]["identifiers"][0], "tempbus_hall1");
  EXPECT_EQ(configs.at(gateway)["device"]["sw_version"], "1.0.0");
  const json w2 = configs.at("homeassistant/number/tempbus_hall1/2_w/config");
  EXPECT_EQ(w2["min"], 0);
  EXPECT_EQ(w2["max"], 4095);
  EXPECT_EQ(w2["unit_of_measurement"], "°F");
  EXPECT_EQ(configs.at("homeassistant/number/tempbus_hall1/1_l_plus/config")["command_topic"], topic("channel/1/set/L%2B"));
  EXPECT_EQ(configs.at("homeassistant/binary_sensor/tempbus_hall1/2_sensor_error/config")["device_class"], "problem");
  EXPECT_EQ(configs.at("homeassistant/sensor/tempbus_hall1/1_y/config")["unit_of_measurement"], "%");
  EXPECT_EQ(configs.at("homeassistant/sensor/tempbus_hall1/1_y/config")["name"], "Y output");
  EXPECT_EQ(configs.at("homeassistant/number/tempbus_hall1/1_l_minus/config")["name"], "L- low limit");
  EXPECT_EQ(configs.at("homeassistant/number/tempbus_hall1/1_l_plus/config")["name"], "L+ high limit");
  // Channel 3 never answered: announced all the same, under the number it
  // has on its bus (the console's default name says nothing on the network),
  // and unavailable.
  const json x3 = configs.at("homeassistant/sensor/tempbus_hall1/3_x/config");
  EXPECT_EQ(x3["device"]["name"], "hall1 channel 3");
  EXPECT_EQ(sub->last(topic("channel/3/availability")), "offline");
  EXPECT_EQ(st.chan_name[3], default_channel_name(3));

  // Home Assistant's birth message: every config again.
  const std::size_t before = ha.messages().size();
  ha.publish("homeassistant/status", "online");
  ASSERT_TRUE(pump(*bridge, [&] { return ha.messages().size() >= before + configs.size(); })) << joined_log();
  pump(*bridge, [] { return false; }, 0.2);
  for (const auto& [t, c] : configs) EXPECT_EQ(ha.count(t), 2) << t;
}

TEST_F(BridgeTest, StateFollowsEachReadingAndStatsComeEveryMinute) {
  stats.channel[1].requests = 10;
  stats.channel[1].accepted = 8;
  stats.channel[1].rejected[0] = 1;
  stats.channel[1].silent = 1;
  connect();
  auto sub = subscribe();
  ASSERT_TRUE(pump(*bridge, [&] { return sub->count(topic("channel/1/state")) == 1 && sub->count(topic("stats")) == 1; }));

  st.par(1, kColX) = 236;
  ASSERT_TRUE(wait_for(*sub, topic("channel/1/state"), 1));
  EXPECT_EQ(last_json(*sub, topic("channel/1/state")).value()["x"], 236);
  ASSERT_TRUE(pump(*bridge, [&] { return sub->last(topic("channel/1/x")) == "236"; }));

  // Each new reading is a state, its values changed or not.
  advance(1);
  ASSERT_TRUE(wait_for(*sub, topic("channel/1/state"), 2));
  advance(1);
  ASSERT_TRUE(wait_for(*sub, topic("channel/1/state"), 3));

  // The stats every minute.
  pump(*bridge, [] { return false; }, 0.2);
  EXPECT_EQ(sub->count(topic("stats")), 1);
  advance(58.5, 0.3);
  ASSERT_TRUE(pump(*bridge, [&] { return sub->count(topic("stats")) == 2; }));
  EXPECT_EQ(sub->count(topic("channel/1/x")), 2);  // x and w only when they change

  // The bus away and back.
  bridge->on_link(false);
  ASSERT_TRUE(pump(*bridge, [&] { return sub->last(topic("link")) == "lost"; }));
  bridge->on_link(true);
  ASSERT_TRUE(pump(*bridge, [&] { return sub->last(topic("link")) == "ok"; }));

  const json s = *last_json(*sub, topic("stats"));
  ASSERT_EQ(s["channels"].size(), 8u);
  EXPECT_EQ(s["channels"][0], json({{"channel", 1}, {"requests", 10}, {"accepted", 8}, {"rejected", 1}, {"silent", 1}}));
}

TEST_F(BridgeTest, SetsAreCheckedBeforeTheyReachTheTable) {
  connect();
  auto sub = subscribe();
  struct Case {
    std::string channel, code, payload, reason;
  };
  const Case refused[] = {
      {"1", "W", "abc", "the payload is not a number"},
      {"1", "W", "99999", "W must lie within 0 and 4095"},
      {"40", "W", "350", "unknown channel 40"},
      {"1", "K0", "350", "unknown code K0"},
      {"5", "W", "350", "channel 5 has no parameter set yet"},
  };
  const ParTable before = st.par;
  for (const Case& c : refused) {
    const std::string result = topic("channel/" + c.channel + "/result");
    const int n = sub->count(result);
    sub->publish(topic("channel/" + c.channel + "/set/" + c.code), c.payload);
    ASSERT_TRUE(wait_for(*sub, result, n)) << c.payload;
    const json r = *last_json(*sub, result);
    EXPECT_EQ(r["result"], "refused") << c.payload;
    EXPECT_EQ(r["code"], c.code);
    EXPECT_NE(r["reason"].get<std::string>().find(c.reason), std::string::npos) << r.dump();
  }
  // One line for the first refusal of a window, a sum for the rest.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("set refused") != std::string::npos; }), 1)
      << joined_log();
  advance(10.5);
  EXPECT_TRUE(logged("mqtt: 4 more sets refused in the last 10 s")) << joined_log();
  EXPECT_EQ(last_json(*sub, topic("channel/1/result")).value()["value"], 350);
  EXPECT_TRUE(before.cells == st.par.cells);

  // Accepted: stored and marked "A" like an operator's edit; L+ is spelt L%2B,
  // as no topic name may hold a "+".
  sub->publish(topic("channel/1/set/W"), "350");
  sub->publish(topic("channel/2/set/L%2B"), " 512.4 ");
  ASSERT_TRUE(pump(*bridge, [&] { return st.par(1, kColW) == 350 && st.par(2, kColLPlus) == 512; }));
  EXPECT_EQ(st.par(1, kColMark), kMarkWrite);
  EXPECT_EQ(st.par(2, kColMark), kMarkWrite);
  EXPECT_EQ(st.par(1, kColLPlus), 400);
}

TEST_F(BridgeTest, WithoutWritesEverySetIsRefused) {
  connect(false);
  auto sub = subscribe();
  const ParTable before = st.par;
  sub->publish(topic("channel/1/set/W"), "350");
  ASSERT_TRUE(wait_for(*sub, topic("channel/1/result"), 0)) << joined_log();
  const json r = *last_json(*sub, topic("channel/1/result"));
  EXPECT_EQ(r["result"], "refused");
  EXPECT_NE(r["reason"].get<std::string>().find("--mqtt-write"), std::string::npos);
  EXPECT_TRUE(before.cells == st.par.cells);
}

TEST_F(BridgeTest, ARetainedSetIsRefusedAndClearedBeforeAndDuringTheRun) {
  // Kept by the broker, a retained set would be written again on every
  // reconnect, and handed to every later subscriber.
  auto retained_on = [&](const std::string& t) {
    Subscriber late(broker.port(), Broker::kOperator, t);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto m = late.last_message(t);
    return m && !m->payload.empty();
  };
  {
    auto early = subscribe();
    early->publish(topic("channel/1/set/W"), "300", true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto sub = subscribe();
  const ParTable before = st.par;
  connect();
  ASSERT_TRUE(wait_for(*sub, topic("channel/1/result"), 0));
  json r = *last_json(*sub, topic("channel/1/result"));
  EXPECT_EQ(r["result"], "refused");
  EXPECT_NE(r["reason"].get<std::string>().find("retained"), std::string::npos);
  pump(*bridge, [] { return false; }, 0.2);
  EXPECT_FALSE(retained_on(topic("channel/1/set/W")));

  // While connected: the retain flag survives live delivery.
  sub->publish(topic("channel/2/set/W"), "310", true);
  ASSERT_TRUE(wait_for(*sub, topic("channel/2/result"), 0));
  r = *last_json(*sub, topic("channel/2/result"));
  EXPECT_EQ(r["result"], "refused");
  pump(*bridge, [] { return false; }, 0.2);
  EXPECT_FALSE(retained_on(topic("channel/2/set/W")));
  EXPECT_TRUE(before.cells == st.par.cells);
  EXPECT_EQ(bridge->protocol(), "5");
}

TEST_F(BridgeTest, MessagesOnSetTopicsThatAreNoSetAreLoggedOncePerWindow) {
  connect();
  // The gateway's own user may publish anywhere under its bus.
  Subscriber other(broker.port(), Broker::kGateway, topic("nothing"));
  for (int i = 0; i < 5; ++i) {
    other.publish(topic("channel/2/set/W/x"), "350");
    other.publish(topic("channel/2/../3/set/W"), "350");
  }
  ASSERT_TRUE(pump(*bridge, [&] { return logged("ignored a message on"); }, 2)) << joined_log();
  pump(*bridge, [] { return false; }, 0.3);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("ignored a message") != std::string::npos; }), 1);
  advance(10.5);
  EXPECT_TRUE(logged("mqtt: 9 more messages on set or get topics that are no set or get in the last 10 s")) << joined_log();
  EXPECT_EQ(st.par(2, kColW), 200);
}

TEST_F(BridgeTest, AGetAsksTheChannelNextAndIsAnsweredByItsState) {
  connect();
  auto sub = subscribe();
  ASSERT_TRUE(pump(*bridge, [&] { return sub->count(topic("channel/1/state")) == 1; }));
  Subscriber client(broker.port(), Broker::kOperator, topic("nothing"));
  client.publish(topic("channel/1/get"), "");
  client.publish(topic("channel/1/get"), "again");  // folds into the first
  client.publish(topic("channel/9/get"), "");
  ASSERT_TRUE(wait_for(*sub, topic("channel/9/result"), 0));
  EXPECT_EQ(last_json(*sub, topic("channel/9/result")).value()["result"], "refused");
  EXPECT_NE(last_json(*sub, topic("channel/9/result")).value()["reason"].get<std::string>().find("unknown channel 9"),
            std::string::npos);
  EXPECT_EQ(core.link.asked, std::vector<int16_t>{1});
  // The reading arrives with the same values: the state comes all the same.
  fake.wait_for_input(0.5);
  hear(1, true, true);
  ASSERT_TRUE(wait_for(*sub, topic("channel/1/state"), 1));
  // A channel that does not answer: the get is answered with why.
  polling = false;
  client.publish(topic("channel/2/get"), "");
  ASSERT_TRUE(pump(*bridge, [&] { return core.link.asked.size() == 2; }));
  advance(5.5);
  ASSERT_TRUE(wait_for(*sub, topic("channel/2/result"), 0));
  EXPECT_EQ(last_json(*sub, topic("channel/2/result")).value()["result"], "failed");
}

TEST_F(BridgeTest, AJsonSetsIdComesBackOnResultAndTheResponseTopic) {
  connect();
  auto sub = subscribe();
  // An MQTT 5 client asks with a response topic and correlation data.
  const std::string command = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.port()) + " -u " +
                              Broker::kGateway.name + " -P " + Broker::kGateway.password + " -V 5 -q 1 -t " +
                              topic("channel/1/set/W") + R"( -m '{"value": 350, "id": "order-7"}')" +
                              " -D publish response-topic " + topic("replies/a") + " -D publish correlation-data c1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_TRUE(pump(*bridge, [&] { return st.par(1, kColW) == 350; })) << joined_log();
  st.par(1, kColMark) = kMarkRead;
  ASSERT_TRUE(wait_for(*sub, topic("channel/1/result"), 0));
  const json r = *last_json(*sub, topic("channel/1/result"));
  EXPECT_EQ(r["id"], "order-7");
  EXPECT_EQ(r["result"], "verified");
  ASSERT_TRUE(wait_for(*sub, topic("replies/a"), 0));
  EXPECT_EQ(last_json(*sub, topic("replies/a")).value(), r);
}

TEST_F(BridgeTest, ResultFollowsTheReadBack) {
  connect();
  auto sub = subscribe();
  const std::string result = topic("channel/1/result");
  auto set = [&](const std::string& payload) {
    sub->publish(topic("channel/1/set/W"), payload);
    const int16_t v = static_cast<int16_t>(std::stoi(payload));
    return pump(*bridge, [&] { return st.par(1, kColW) == v; });
  };
  auto next_result = [&](int n) {
    EXPECT_TRUE(wait_for(*sub, result, n));
    return last_json(*sub, result).value_or(json());
  };

  // Written, then read back with the value: the mark goes "A", "?", "D".
  ASSERT_TRUE(set("350"));
  st.par(1, kColMark) = kMarkVerify;
  pump(*bridge, [] { return false; }, 0.2);
  EXPECT_EQ(sub->count(result), 0);
  st.par(1, kColMark) = kMarkRead;
  EXPECT_EQ(next_result(0), json({{"code", "W"}, {"value", 350}, {"result", "verified"}, {"reason", ""}}));

  // The controller kept its old value.
  ASSERT_TRUE(set("360"));
  st.par(1, kColW) = 350;
  st.par(1, kColMark) = kMarkRead;
  json r = next_result(1);
  EXPECT_EQ(r["result"], "not verified");
  EXPECT_EQ(r["value"], 360);
  EXPECT_EQ(r["reason"], "read back 350");

  // No read-back at all within 30 s.
  ASSERT_TRUE(set("370"));
  advance(29);
  EXPECT_EQ(sub->count(result), 2);
  advance(1.5);
  r = next_result(2);
  EXPECT_EQ(r["result"], "not verified");
  EXPECT_EQ(r["value"], 370);

  // Two sets before the write: the later one wins, the link says verified.
  st.par(1, kColMark) = kMarkWrite;
  sub->publish(topic("channel/1/set/W"), "380");
  ASSERT_TRUE(set("390"));
  r = next_result(3);
  EXPECT_EQ(r["value"], 380);
  EXPECT_EQ(r["reason"], "replaced by a later set");
  core.notify(LinkEvent{LinkEvent::Kind::write_verified, 1});
  r = next_result(4);
  EXPECT_EQ(r["value"], 390);
  EXPECT_EQ(r["result"], "verified");
}

TEST_F(BridgeTest, WrongCredentialsAreReportedAndTheCallerGoesOn) {
  BridgeOptions o = options();
  const std::string wrong = "not-the-password";
  o.auth_file = broker.auth_file(Broker::kGateway, wrong);
  o.credentials = read_credentials(o.auth_file);
  open(o);
  ASSERT_TRUE(pump(*bridge, [&] { return logged("reconnecting in 1 s"); })) << joined_log();
  EXPECT_TRUE(logged("refused the connection")) << joined_log();
  EXPECT_TRUE(logged("check the user and password in " + o.auth_file)) << joined_log();
  // The caller's loop goes on, and the bridge tries again, later each time.
  advance(1, 0.5);
  EXPECT_TRUE(logged("reconnecting in 2 s")) << joined_log();
  EXPECT_FALSE(bridge->connected());
  for (const std::string& l : log) EXPECT_EQ(l.find(wrong), std::string::npos) << l;
}

TEST_F(BridgeTest, AListenerThatNeverAnswersIsGivenUpAfterTenSeconds) {
  // A socket that takes connections and never says a word.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  BridgeOptions o = options();
  o.url = parse_mqtt_url("mqtt://127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  open(o);
  advance(9, 0.2);
  EXPECT_FALSE(logged("no answer")) << joined_log();
  advance(1.5, 0.2);
  EXPECT_TRUE(logged("no answer from " + o.url.text())) << joined_log();
  EXPECT_TRUE(logged("reconnecting in 1 s")) << joined_log();
  advance(1.5, 0.2);
  EXPECT_GE(bridge->socket(), 0) << joined_log();  // the next attempt is under way
  EXPECT_FALSE(bridge->connected());
  bridge.reset();
  ::close(fd);
}

TEST_F(BridgeTest, ABrokerRestartedGetsTheRetainedTopicsAgain) {
  connect();
  {
    auto sub = subscribe();
    ASSERT_TRUE(pump(*bridge, [&] { return sub->last(topic("channel/1/state")).has_value(); }));
  }
  broker.kill();
  ASSERT_TRUE(pump(*bridge, [&] { return logged("reconnecting in 1 s"); })) << joined_log();
  EXPECT_TRUE(logged("lost")) << joined_log();
  // Polling goes on meanwhile; attempts come after 1, 2, 4 s.
  st.par(1, kColX) = 241;
  advance(1, 0.3);
  advance(2, 0.3);
  EXPECT_TRUE(logged("reconnecting in 4 s")) << joined_log();
  broker.start();  // without persistence: it has forgotten every retained topic
  advance(4, 0);
  ASSERT_TRUE(pump(*bridge, [&] { return bridge->connected(); })) << joined_log();
  pump(*bridge, [] { return false; }, 0.3);

  auto sub = subscribe();
  ASSERT_TRUE(pump(*bridge, [&] { return sub->last(topic("channel/2/state")) && sub->last(topic("channel/1/x")); }));
  EXPECT_EQ(sub->last(topic("status")), "online");
  EXPECT_EQ(last_json(*sub, topic("channel/1/state")).value()["x"], 241);
  EXPECT_EQ(sub->last(topic("channel/1/x")), "241");
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("connected to") != std::string::npos; }), 2);
}

TEST_F(BridgeTest, StopLeavesOfflineAndADeadConnectionTheLastWill) {
  connect();
  auto sub = subscribe();
  ASSERT_TRUE(pump(*bridge, [&] { return sub->last(topic("status")) == "online"; }));

  // The connection dies without a goodbye: the broker publishes the last will,
  // and the bridge comes back.
  ::shutdown(bridge->socket(), SHUT_RDWR);
  ASSERT_TRUE(pump(*bridge, [&] { return sub->last(topic("status")) == "offline" && logged("reconnecting in 1 s"); }));
  advance(1.5, 0);
  ASSERT_TRUE(pump(*bridge, [&] { return sub->last(topic("status")) == "online"; })) << joined_log();

  bridge->on_link(true);
  ASSERT_TRUE(pump(*bridge, [&] { return sub->last(topic("channel/1/availability")) == "online"; }));
  bridge->stop();
  EXPECT_TRUE(logged("disconnected from"));
  auto late = subscribe();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(late->last(topic("status")), "offline");
  EXPECT_EQ(late->last(topic("link")), "lost") << [&] {
    std::string j;
    for (const Message& m : sub->messages()) j += m.topic + " " + m.payload + "\n";
    return j + joined_log();
  }();
  for (int ch = 1; ch <= 8; ++ch) EXPECT_EQ(late->last(topic("channel/" + std::to_string(ch) + "/availability")), "offline") << ch;
  // Every channel and the line went before the gateway itself.
  const auto messages = sub->messages();
  const auto status_at = std::find_if(messages.rbegin(), messages.rend(), [&](const Message& m) { return m.topic == topic("status"); });
  ASSERT_NE(status_at, messages.rend());
  EXPECT_EQ(status_at->payload, "offline");
  EXPECT_TRUE(std::none_of(messages.rbegin(), status_at, [](const Message& m) { return m.topic.ends_with("/availability"); }));
}

TEST_F(BridgeTest, ABrokerThatRefusesTheConnectionIsReportedAtOnce) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);  // nothing listens there now
  BridgeOptions o = options();
  o.url = parse_mqtt_url("mqtt://127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  open(o);
  // No virtual time passes: the refusal is known without waiting.
  ASSERT_TRUE(pump(*bridge, [&] { return logged("reconnecting in 1 s"); }, 1)) << joined_log();
  EXPECT_TRUE(logged("broker " + o.url.text() + " refused the connection: Connection refused")) << joined_log();
}

TEST_F(BridgeTest, ASecondGatewayOfTheBusIdWaitsWithoutAFlap) {
  BridgeOptions first = options();
  first.instance = "gw-a";
  open(first);
  ASSERT_TRUE(pump(*bridge, [&] { return bridge->taking_sets(); })) << joined_log();
  auto sub = subscribe();
  ASSERT_TRUE(pump(*bridge, [&] { return sub->last(topic("bridge/info")).has_value(); }));
  EXPECT_EQ(last_json(*sub, topic("bridge/info")).value()["instance"], "gw-a");

  std::vector<std::string> second_log;
  BridgeOptions o = options();
  o.instance = "gw-b";
  Bridge second(core, fake, o, [&](const std::string& l) { second_log.push_back(l); });
  second.start();
  auto both = [&](double real) {
    pump(*bridge, [] { return false; }, real / 2);
    pump(second, [] { return false; }, real / 2);
  };
  for (int s = 0; s < 30; ++s) {
    fake.wait_for_input(1);
    both(0.06);
  }
  const auto second_text = [&] {
    std::string j;
    for (const auto& l : second_log) j += l + "\n";
    return j;
  };
  EXPECT_FALSE(second.connected()) << second_text();
  EXPECT_TRUE(second.standing_by());
  const auto naming = std::count_if(second_log.begin(), second_log.end(), [](const std::string& l) {
    return l.find("in use by instance gw-a") != std::string::npos;
  });
  EXPECT_EQ(naming, 1) << [&] { std::string j; for (auto& l : second_log) j += l + "\n"; return j; }();
  // Leaving for standby is no failed attempt: no "cannot connect" at each look.
  for (const std::string& l : second_log) EXPECT_EQ(l.find("cannot connect"), std::string::npos) << l;
  // No flap: status was never anything but online, info still names the first.
  for (const Message& m : sub->messages())
    if (m.topic == topic("status")) EXPECT_EQ(m.payload, "online");
  EXPECT_EQ(last_json(*sub, topic("bridge/info")).value()["instance"], "gw-a");

  // The first stops: the second takes over at its next look.
  bridge->stop();
  for (int s = 0; s < 31 && !second.connected(); ++s) {
    fake.wait_for_input(1);
    pump(second, [] { return false; }, 0.05);
  }
  ASSERT_TRUE(pump(second, [&] { return second.connected(); })) << [&] { std::string j; for (auto& l : second_log) j += l + "\n"; return j; }();
  ASSERT_TRUE(pump(second, [&] { return sub->last(topic("status")) == "online"; }));
  EXPECT_EQ(last_json(*sub, topic("bridge/info")).value()["instance"], "gw-b");
  second.stop(0.5);
}

TEST_F(BridgeTest, ChannelSettingsScaleWithholdAndChangeWhileConnected) {
  core.settings[1].scale = 0.1;
  core.settings[2].publish = false;
  BridgeOptions o = options();
  o.discovery = true;
  open(o);
  ASSERT_TRUE(pump(*bridge, [&] { return bridge->taking_sets(); })) << joined_log();
  pump(*bridge, [] { return false; }, 0.3);
  auto sub = subscribe();
  Subscriber ha(broker.port(), Broker::kOperator, "homeassistant/#");
  const std::string number_w1 = "homeassistant/number/tempbus_hall1/1_w/config";
  const std::string sensor_w1 = "homeassistant/sensor/tempbus_hall1/1_w/config";
  ASSERT_TRUE(pump(*bridge, [&] { return sub->last(topic("channel/1/state")) && ha.last(number_w1); }));
  EXPECT_EQ(sub->last(topic("channel/1/x")), "23.5");
  EXPECT_EQ((*last_json(*sub, topic("channel/1/state")))["w"], 24.0);
  // Channel 2 is kept off the network: nothing of it stays retained.
  EXPECT_FALSE(sub->last(topic("channel/2/state")).value_or("").size());
  EXPECT_FALSE(ha.last("homeassistant/sensor/tempbus_hall1/2_x/config").value_or("").size());

  // A new name and scale, writes switched off: everything again, and the
  // config of W as a number is withdrawn for W as a sensor.
  st.chan_name[1] = "  oven 1";
  core.settings[1].scale = 1;
  bridge->settings_changed(true, false, std::nullopt);
  ASSERT_TRUE(pump(*bridge, [&] { return sub->last(topic("channel/1/x")) == "235" && ha.last(sensor_w1); }));
  EXPECT_EQ((*last_json(*sub, topic("channel/1/state")))["name"], "oven 1");
  EXPECT_EQ(ha.last(number_w1), "");
  EXPECT_EQ(json::parse(*ha.last(sensor_w1))["device"]["name"], "oven 1");
}


TEST_F(BridgeTest, WithADeadbandAStateGoesOutOnChangeAndAtLeastEveryMinute) {
  core.settings[1].scale = 0.1;
  BridgeOptions o = options();
  o.deadband = 0.5;
  open(o);
  ASSERT_TRUE(pump(*bridge, [&] { return bridge->taking_sets(); })) << joined_log();
  auto sub = subscribe();
  const std::string state = topic("channel/1/state");
  ASSERT_TRUE(pump(*bridge, [&] { return sub->count(state) == 1; }));
  struct Step {
    int x;          // raw, tenths
    bool published;
  };
  // From 23.5: 0.4 and 0.5 are within the deadband, 0.6 is not; the next is
  // weighed against the 24.1 published.
  const Step steps[] = {{239, false}, {240, false}, {241, true}, {245, false}, {247, true}};
  for (const Step& s : steps) {
    const int before = sub->count(state);
    st.par(1, kColX) = static_cast<int16_t>(s.x);
    advance(2, 0.2);
    EXPECT_EQ(sub->count(state) > before, s.published) << s.x;
  }
  // Anything else counts at once.
  int before = sub->count(state);
  st.par(1, kColY) = 80;
  ASSERT_TRUE(wait_for(*sub, state, before));
  EXPECT_EQ(last_json(*sub, state).value()["x"], 24.7);
  // Readings and nothing changes: nothing new for 59 s, then the state again.
  pump(*bridge, [] { return false; }, 0.2);
  before = sub->count(state);
  advance(58, 0.3);
  EXPECT_EQ(sub->count(state), before);
  advance(2.5);
  EXPECT_TRUE(wait_for(*sub, state, before));
}

TEST_F(BridgeTest, ScaledSetsSpeakInThePublishedFiguresAndWStaysUntilReadBack) {
  core.settings[1].scale = 0.1;
  connect();
  auto sub = subscribe();
  const std::string result = topic("channel/1/result");
  const std::string state = topic("channel/1/state");
  ASSERT_TRUE(pump(*bridge, [&] { return sub->last(state) && sub->last(topic("channel/1/w")); }));

  // Refused in the channel's figures, as Home Assistant's number allows them.
  sub->publish(topic("channel/1/set/W"), "500");
  ASSERT_TRUE(wait_for(*sub, result, 0));
  EXPECT_EQ(last_json(*sub, result).value()["reason"], "W must lie within 0 and 409.5");
  EXPECT_TRUE(logged("channel 1 W: W must lie within 0 and 409.5")) << joined_log();

  // Accepted: the table holds 295, the network still the controller's 24 with
  // 29.5 pending, until the read-back.
  sub->publish(topic("channel/1/set/W"), "29.5");
  ASSERT_TRUE(pump(*bridge, [&] { return st.par(1, kColW) == 295; }));
  ASSERT_TRUE(pump(*bridge, [&] {
    const auto s = last_json(*sub, state);
    return s && (*s)["pending"].contains("w");
  }));
  json s = *last_json(*sub, state);
  EXPECT_EQ(s["w"], 24);
  EXPECT_EQ(s["pending"], json({{"w", 29.5}}));
  EXPECT_EQ(sub->last(topic("channel/1/w")), "24");
  EXPECT_TRUE(logged("mqtt: set accepted: channel 1 W = 29.5")) << joined_log();
  st.par(1, kColMark) = kMarkRead;
  ASSERT_TRUE(wait_for(*sub, result, 1));
  EXPECT_EQ(last_json(*sub, result).value()["value"], 29.5);
  EXPECT_EQ(last_json(*sub, result).value()["result"], "verified");
  ASSERT_TRUE(pump(*bridge, [&] { return sub->last(topic("channel/1/w")) == "29.5"; }));
  s = *last_json(*sub, state);
  EXPECT_EQ(s["w"], 29.5);
  EXPECT_EQ(s["pending"], json::object());

  // A result names the value written: 1.5 on a channel of whole degrees wrote 2.
  sub->publish(topic("channel/2/set/W"), "1.5");
  ASSERT_TRUE(pump(*bridge, [&] { return st.par(2, kColW) == 2; }));
  core.notify(LinkEvent{LinkEvent::Kind::write_verified, 2});
  ASSERT_TRUE(wait_for(*sub, topic("channel/2/result"), 0));
  EXPECT_EQ(last_json(*sub, topic("channel/2/result")).value()["value"], 2);
}

TEST_F(BridgeTest, AChannelTakenOffTheNetworkAtAReloadLeavesNothingRetained) {
  BridgeOptions o = options();
  o.discovery = true;
  open(o);
  bridge->on_link(true);
  ASSERT_TRUE(pump(*bridge, [&] { return bridge->taking_sets(); })) << joined_log();
  {
    Subscriber before(broker.port(), Broker::kOperator, "#");
    ASSERT_TRUE(pump(*bridge, [&] {
      return before.last(topic("channel/2/state")) && before.last(topic("channel/2/availability")) &&
             before.last("homeassistant/number/tempbus_hall1/2_w/config");
    }));
  }
  core.settings[2].publish = false;
  bridge->settings_changed(true, true, std::nullopt);
  pump(*bridge, [] { return false; }, 0.5);

  Subscriber after(broker.port(), Broker::kOperator, "#");
  ASSERT_TRUE(pump(*bridge, [&] { return after.subscribed() && after.last(topic("channel/1/state")); }));
  pump(*bridge, [] { return false; }, 0.3);
  for (const Message& m : after.messages()) {
    EXPECT_FALSE(m.topic.starts_with(topic("channel/2/"))) << m.topic << " " << m.payload;
    EXPECT_EQ(m.topic.find("tempbus_hall1/2_"), std::string::npos) << m.topic;
  }
  EXPECT_TRUE(after.last("homeassistant/number/tempbus_hall1/1_w/config"));
}

TEST_F(BridgeTest, ABrokerThatRefusesTopicsIsNamedOnceWithItsReasonCode) {
  // The gateway's user is hall1; its ACL does not fit bus id hall2.
  BridgeOptions o = options();
  o.bus_id = "hall2";
  o.qos = 1;
  open(o);
  ASSERT_TRUE(pump(*bridge, [&] { return bridge->connected() && logged("refused the publish to tempbus/hall2/status"); }))
      << joined_log();
  EXPECT_TRUE(logged("mqtt: broker " + o.url.text() +
                     " refused the publish to tempbus/hall2/status: Not authorized (reason code 135)"))
      << joined_log();
  // (This broker grants every subscription and filters what it delivers: a
  // refused subscription, named the same way, cannot be shown with it.)
  // Published again (every reading, every minute): named no more.
  for (int i = 0; i < 4; ++i) advance(20, 0.1);
  const auto named = std::count_if(log.begin(), log.end(), [](const std::string& l) {
    return l.find("refused the publish to tempbus/hall2/channel/1/state") != std::string::npos;
  });
  EXPECT_LE(named, 1) << joined_log();
  EXPECT_LT(log.size(), 12u) << joined_log();
}

TEST_F(BridgeTest, AFloodOfSetsIsSummedUpInTheLog) {
  connect();
  auto sub = subscribe();
  for (int v = 300; v < 500; ++v) sub->publish(topic("channel/1/set/W"), std::to_string(v));
  ASSERT_TRUE(pump(*bridge, [&] { return st.par(1, kColW) == 499; })) << joined_log();
  advance(10.5);
  const auto lines = std::count_if(log.begin(), log.end(), [](const std::string& l) {
    return l.find("set accepted") != std::string::npos || l.find("set not verified") != std::string::npos;
  });
  EXPECT_EQ(lines, 2) << joined_log();
  EXPECT_TRUE(logged("mqtt: 199 more sets accepted in the last 10 s")) << joined_log();
  EXPECT_TRUE(logged("mqtt: 198 more sets not verified in the last 10 s")) << joined_log();
}

class BridgeTlsTest : public BridgeTest {
 protected:
  BridgeTlsTest() : BridgeTest(true) {}
};

TEST_F(BridgeTlsTest, TheBrokerIsTrustedOnlyWithItsAuthority) {
  BridgeOptions o = options();
  o.url = parse_mqtt_url("mqtts://127.0.0.1:" + std::to_string(broker.tls_port()));
  o.ca_file = broker.other_ca_file();
  open(o);
  ASSERT_TRUE(pump(*bridge, [&] { return logged("reconnecting in 1 s"); })) << joined_log();
  // One line names the broker and why it is not trusted.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
    return l.starts_with("mqtt: cannot connect to mqtts://127.0.0.1:" + std::to_string(broker.tls_port())) &&
           l.find("certificate verify failed") != std::string::npos;
  })) << joined_log();
  EXPECT_FALSE(bridge->connected());

  bridge.reset();
  o.ca_file = broker.ca_file();
  open(o);
  ASSERT_TRUE(pump(*bridge, [&] { return bridge->taking_sets(); })) << joined_log();
}

TEST_F(BridgeTlsTest, TheSystemsAuthoritiesAreTrustedOnEveryAttempt) {
  // The system's store, as OpenSSL finds it, holds the broker's authority.
  ::setenv("SSL_CERT_FILE", broker.ca_file().c_str(), 1);
  BridgeOptions o = options();
  o.url = parse_mqtt_url("mqtts://127.0.0.1:" + std::to_string(broker.tls_port()));
  open(o);
  ASSERT_TRUE(pump(*bridge, [&] { return bridge->taking_sets(); })) << joined_log();
  broker.kill();
  ASSERT_TRUE(pump(*bridge, [&] { return logged("reconnecting in 1 s"); })) << joined_log();
  broker.start();
  advance(1.5, 0);
  ASSERT_TRUE(pump(*bridge, [&] { return bridge->taking_sets(); })) << joined_log();
  ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace tempbus
