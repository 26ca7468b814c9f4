// The bridge against a real broker: what a subscriber sees of the table and
// what becomes of sets and gets. How the bridge lives through the broker
// going away, and its settings changed while it runs, are in
// bridge_session_test.cpp.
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

#include "documents/channel_documents.h"
#include "documents/documents.h"
#include "platform/cp437.h"
#include "platform/errors.h"
#include "platform/fake/fake_platform.h"
#include "tests/bridge/bridge_fixture.h"

namespace tempbus {
namespace {

using nlohmann::json;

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

}  // namespace
}  // namespace tempbus
