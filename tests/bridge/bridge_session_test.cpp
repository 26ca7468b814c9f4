// The bridge against a real broker: how it lives through the broker going
// away or refusing it, a second gateway of the bus id, TLS, and its settings
// changed while it runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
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
  // The first's "offline" and the second's "online" arrive in turn: the
  // second's info, published after its own online, names it.
  const auto info_names_second = [&] {
    const auto info = last_json(*sub, topic("bridge/info"));
    return info && (*info)["instance"] == "gw-b";
  };
  ASSERT_TRUE(pump(second, info_names_second)) << last_json(*sub, topic("bridge/info")).value_or(nullptr).dump();
  EXPECT_EQ(sub->last(topic("status")), "online");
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

// The bridge renders only the channels whose report changed: what changes a
// channel without a new reading must reach the network all the same, each
// in turn, the bus not answering meanwhile.
TEST_F(BridgeTest, WhatChangesAChannelWithoutAReadingIsPublishedToo) {
  core.settings[1].scale = 0.1;
  BridgeOptions o = options();
  o.deadband = 0.5;
  open(o);
  ASSERT_TRUE(pump(*bridge, [&] { return bridge->taking_sets(); })) << joined_log();
  auto sub = subscribe();
  const std::string state = topic("channel/1/state");
  ASSERT_TRUE(pump(*bridge, [&] { return sub->count(state) == 1; }));
  polling = false;
  struct Step {
    const char* what;
    std::function<void()> change;
    bool published;
    const char* key;
    json value;
  };
  const Step steps[] = {
      {"a rename on the console", [&] { st.chan_name[1] = std::string("oven 1"_cp); }, true, "name", "oven 1"},
      {"a set stored on the console",
       [&] {
         st.par(1, kColW) = 250;
         st.par(1, kColMark) = kMarkWrite;
       },
       true, "mark", "A"},
      {"X within the deadband", [&] { st.par(1, kColX) = 239; }, false, "x", 23.5},
      // Weighed against the 23.5 published, not the 23.9 seen last.
      {"X beyond it, step by step", [&] { st.par(1, kColX) = 241; }, true, "x", 24.1},
      {"the values grown stale", [&] { fake.wait_for_input(kStaleAfter); }, true, "quality", "stale"},
      {"the line lost", [&] { core.link.status = LinkStatus::lost; }, true, "quality", "line_lost"},
  };
  for (const Step& s : steps) {
    const int before = sub->count(state);
    s.change();
    if (s.published) ASSERT_TRUE(wait_for(*sub, state, before)) << s.what;
    else pump(*bridge, [] { return false; }, 0.3);
    EXPECT_EQ(sub->count(state), before + (s.published ? 1 : 0)) << s.what;
    EXPECT_EQ(last_json(*sub, state).value()[s.key], s.value) << s.what;
  }
  EXPECT_EQ(last_json(*sub, state).value()["available"], false);
  EXPECT_EQ(sub->last(topic("channel/1/availability")), "offline");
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
