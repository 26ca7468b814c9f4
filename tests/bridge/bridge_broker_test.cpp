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
#include <memory>
#include <thread>

#include "bridge/bridge.h"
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
    set_up_bus(st, 8);
    st.chan_name[1] = std::string("Kühlung"_cp);
    // Channel 1: parameter set read, low alarm on.
    set_row(1, {{kColX, 235}, {kColW, 240}, {kColY, 37}, {kColE4, 0x8}, {kColG4, 10}, {kColLMinus, 100},
                {kColLPlus, 400}, {kColMark, kMarkRead}});
    // Channel 2: parameter set read, sensor failed.
    set_row(2, {{kColX, 3000}, {kColW, 200}, {kColE3, 0x8}, {kColG4, 10}, {kColMark, kMarkRead}});
    // Channel 5: process values only, no parameter set yet.
    set_row(5, {{kColX, 180}});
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
    bridge = std::make_unique<Bridge>(st, fake, stats, std::move(o), [this](const std::string& l) { log.push_back(l); });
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

  // Lets virtual time pass for the bridge, with a little real time for the network.
  void advance(double seconds, double real = 0.1) {
    fake.wait_for_input(seconds);
    pump(*bridge, [] { return false; }, real);
  }

  Broker broker;
  FakePlatform fake{WallTime{2026, 12, 21, 10, 0, 0, 0}};
  State st;
  LinkTraffic stats;
  std::vector<std::string> log;
  std::unique_ptr<Bridge> bridge;
};

TEST_F(BridgeTest, RetainedStateArrivesWithTheTablesValues) {
  connect();
  bridge->on_reply_accepted(1);
  // Published before anyone listens: what arrives is what the broker retained.
  pump(*bridge, [] { return false; }, 0.3);
  auto sub = subscribe();
  ASSERT_TRUE(pump(*bridge, [&] { return sub->last(topic("channel/5/state")).has_value() && sub->last(topic("stats")); }));

  EXPECT_EQ(sub->last(topic("status")), "online");
  EXPECT_EQ(sub->last(topic("link")), "ok");
  const json s1 = *last_json(*sub, topic("channel/1/state"));
  EXPECT_EQ(s1["channel"], 1);
  EXPECT_EQ(s1["name"], "Kühlung");
  EXPECT_EQ(s1["x"], 235);
  EXPECT_EQ(s1["w"], 240);
  EXPECT_EQ(s1["y"], 37);
  EXPECT_EQ(s1["alarm_low"], true);
  EXPECT_EQ(s1["alarm_high"], false);
  EXPECT_EQ(s1["sensor_error"], false);
  EXPECT_EQ(s1["mark"], "D");
  EXPECT_EQ(s1["time"].get<std::string>().substr(0, 19), "2026-12-21T10:00:00");
  EXPECT_EQ(sub->last(topic("channel/1/x")), "235");
  EXPECT_EQ(sub->last(topic("channel/1/w")), "240");

  const json s2 = *last_json(*sub, topic("channel/2/state"));
  EXPECT_EQ(s2["sensor_error"], true);
  EXPECT_EQ(s2["alarm_low"], false);
  const json s5 = *last_json(*sub, topic("channel/5/state"));
  EXPECT_EQ(s5["x"], 180);
  EXPECT_EQ(s5["mark"], "");
  // A channel the bus never answered for is not published.
  EXPECT_FALSE(sub->last(topic("channel/3/state")));
  for (const Message& m : sub->messages()) EXPECT_TRUE(m.retained) << m.topic;
}

TEST_F(BridgeTest, DiscoveryAnnouncesEveryChannelWithAParameterSet) {
  st.par(2, kColK7) = 0x8;  // channel 2 counts in °F
  BridgeOptions o = options();
  o.discovery = true;
  open(o);
  ASSERT_TRUE(pump(*bridge, [&] { return bridge->taking_sets(); }));
  pump(*bridge, [] { return false; }, 0.3);
  Subscriber ha(broker.port(), Broker::kOperator, "homeassistant/#");
  const std::string x1 = "homeassistant/sensor/tempbus_hall1/1_x/config";
  const std::string w2 = "homeassistant/number/tempbus_hall1/2_w/config";
  ASSERT_TRUE(pump(*bridge, [&] { return ha.last(x1) && ha.last(w2); }));

  const json x = json::parse(*ha.last(x1));
  EXPECT_EQ(x["state_topic"], topic("channel/1/x"));
  EXPECT_EQ(x["device_class"], "temperature");
  EXPECT_EQ(x["unit_of_measurement"], "°C");
  EXPECT_EQ(x["availability_topic"], topic("status"));
  EXPECT_EQ(x["name"], "Kühlung X");
  EXPECT_EQ(x["unique_id"], "tempbus_hall1_1_x");
  const json w = json::parse(*ha.last(w2));
  EXPECT_EQ(w["command_topic"], topic("channel/2/set/W"));
  EXPECT_EQ(w["state_topic"], topic("channel/2/w"));
  EXPECT_EQ(w["min"], 0);
  EXPECT_EQ(w["max"], 4095);
  EXPECT_EQ(w["unit_of_measurement"], "°F");
  // Channel 5 has no parameter set; it is announced once it has one.
  EXPECT_EQ(ha.count("homeassistant/sensor/tempbus_hall1/5_x/config"), 0);
  st.par(5, kColG4) = 10;
  ASSERT_TRUE(pump(*bridge, [&] { return ha.count("homeassistant/number/tempbus_hall1/5_w/config") == 1; }));
}

TEST_F(BridgeTest, StateFollowsChangesAndComesAtLeastEveryMinute) {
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

  // Nothing changes: nothing new for 59 s, then the state and stats again.
  advance(59, 0.3);
  EXPECT_EQ(sub->count(topic("channel/1/state")), 2);
  EXPECT_EQ(sub->count(topic("stats")), 1);
  advance(1.5);
  ASSERT_TRUE(pump(*bridge, [&] { return sub->count(topic("channel/1/state")) == 3 && sub->count(topic("stats")) == 2; }));
  EXPECT_EQ(sub->count(topic("channel/1/x")), 2);  // x and w only when they change

  // The bus away and back.
  bridge->on_link(false);
  ASSERT_TRUE(pump(*bridge, [&] { return sub->last(topic("link")) == "lost"; }));
  bridge->on_reply_accepted(2);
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
    EXPECT_TRUE(logged("set refused: channel " + c.channel)) << joined_log();
  }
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

TEST_F(BridgeTest, ARetainedSetIsNotTakenAtConnection) {
  // Kept by the broker from before the gateway started, it would be written
  // again on every reconnect.
  {
    auto early = subscribe();
    early->publish(topic("channel/1/set/W"), "300", true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto sub = subscribe();
  const ParTable before = st.par;
  connect();
  ASSERT_TRUE(wait_for(*sub, topic("channel/1/result"), 0));
  const json r = *last_json(*sub, topic("channel/1/result"));
  EXPECT_EQ(r["result"], "refused");
  EXPECT_NE(r["reason"].get<std::string>().find("retained"), std::string::npos);
  EXPECT_TRUE(before.cells == st.par.cells);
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
  bridge->on_write_result(1, true);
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
  ASSERT_TRUE(pump(*bridge, [&] { return sub->last(topic("status")) == "offline"; }));
  advance(1.5, 0);
  ASSERT_TRUE(pump(*bridge, [&] { return sub->last(topic("status")) == "online"; })) << joined_log();

  bridge->stop();
  EXPECT_TRUE(logged("disconnected from"));
  auto late = subscribe();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(late->last(topic("status")), "offline");
}

TEST_F(BridgeTest, ChannelSettingsScaleWithholdAndChangeWhileConnected) {
  ChannelSettingsTable settings{};
  settings[1].scale = 0.1;
  settings[2].publish = false;
  BridgeOptions o = options();
  o.discovery = true;
  bridge = std::make_unique<Bridge>(st, fake, stats, o, [this](const std::string& l) { log.push_back(l); });
  bridge->use_settings(settings);
  bridge->start();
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
  EXPECT_FALSE(ha.last("homeassistant/sensor/tempbus_hall1/2_x/config"));

  // A new name and scale, writes switched off: everything again, and the
  // config of W as a number is withdrawn for W as a sensor.
  st.chan_name[1] = "  oven 1";
  settings[1].scale = 1;
  bridge->settings_changed(true, false);
  ASSERT_TRUE(pump(*bridge, [&] { return sub->last(topic("channel/1/x")) == "235" && ha.last(sensor_w1); }));
  EXPECT_EQ((*last_json(*sub, topic("channel/1/state")))["name"], "oven 1");
  EXPECT_EQ(ha.last(number_w1), "");
  EXPECT_EQ(json::parse(*ha.last(sensor_w1))["name"], "oven 1 W");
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

  o.ca_file = broker.dir() / "missing.pem";
  try {
    Bridge b(st, fake, stats, o, nullptr);
    ADD_FAILURE() << "a missing CA file was taken";
  } catch (const OperationError& e) {
    EXPECT_NE(std::string(e.what()).find("with CA file " + o.ca_file), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tempbus
