// The bridge joined to a polled bus, on the virtual clock and the simulated
// bus, against a real broker: the line's health as the link reports it
// shows on `link`, and `stats` carries the link's own counts.
#include <poll.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/gateway.h"
#include "link/link.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/memory_port.h"
#include "tests/bridge/broker_rig.h"
#include "tests/support/sim_attach.h"

namespace tempbus {
namespace {

class GatewayTest : public ::testing::Test {
 protected:
  GatewayTest() : bus(make_sim_bus(8)), pacer(fake) {
    auto memory = std::make_unique<MemoryPort>(fake);
    connect_sim_bus(*memory, bus);
    core.port = std::move(memory);
    core.pacer = &pacer;
    set_up_after_startup(core, StartupAnswers{Language::en, ComPort::com1, 8});
    gateway = std::make_unique<Gateway>(core, fake, gateway_options(broker), [this](const std::string& l) { log.push_back(l); });
    gateway->start();
    EXPECT_TRUE(pump(gateway->bridge(), [&] { return gateway->bridge().taking_sets(); }));
  }

  // Polls the bus for `seconds` of virtual time as serve's loop does, with
  // the broker's socket served between the ticks.
  void run(double seconds) {
    const double end = fake.now() + seconds;
    while (fake.now() < end) {
      poll_tick(core);
      gateway->service();
      pollfd p{gateway->fd(), static_cast<short>(POLLIN | (gateway->wants_write() ? POLLOUT : 0)), 0};
      if (p.fd >= 0 && ::poll(&p, 1, 0) > 0)
        gateway->on_ready((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0, (p.revents & POLLOUT) != 0);
      pacer.sleep_until(poll_due(core));
    }
  }
  bool arrives(Subscriber& sub, const std::string& topic, const std::string& payload) {
    return pump(gateway->bridge(), [&] { return sub.last("tempbus/hall1/" + topic) == payload; });
  }

  Broker broker;
  FakePlatform fake{WallTime{2026, 12, 21, 10, 0, 0, 0}};
  std::shared_ptr<SimBus> bus;
  ClockPacer pacer;
  Core core;
  std::vector<std::string> log;
  std::unique_ptr<Gateway> gateway;
};

TEST_F(GatewayTest, ASilentBusIsLostAndOkAgainWithItsNextReply) {
  Subscriber sub(broker.port(), Broker::kOperator, "tempbus/hall1/#");
  run(5);
  ASSERT_TRUE(arrives(sub, "link", "ok"));
  for (int ch = 1; ch <= 8; ++ch) bus->set_fault(ch, SimFault::Absent);
  // A few silent ticks are no loss yet.
  run(3);
  pump(gateway->bridge(), [] { return false; }, 0.2);
  EXPECT_EQ(sub.last("tempbus/hall1/link"), "ok");
  run(10);
  EXPECT_TRUE(arrives(sub, "link", "lost"));
  EXPECT_TRUE(std::find(log.begin(), log.end(), "link: lost: no reply accepted for 10 s on " + core.link.line_name) != log.end());
  for (int ch = 1; ch <= 8; ++ch) bus->set_fault(ch, SimFault::None);
  run(3);
  EXPECT_TRUE(arrives(sub, "link", "ok"));
}

TEST_F(GatewayTest, StatsCarryTheLinksCounts) {
  bus->set_fault(3, SimFault::Silent);
  run(61);
  Subscriber sub(broker.port(), Broker::kOperator, "tempbus/hall1/stats");
  ASSERT_TRUE(pump(gateway->bridge(), [&] { return sub.last("tempbus/hall1/stats").has_value(); }));
  const auto stats = nlohmann::json::parse(*sub.last("tempbus/hall1/stats"));
  const auto& ch1 = stats["channels"][0];
  const auto& ch3 = stats["channels"][2];
  EXPECT_GT(ch1["requests"].get<int>(), 0);
  EXPECT_GT(ch1["accepted"].get<int>(), 0);
  EXPECT_GT(ch3["silent"].get<int>(), 0);
}

TEST_F(GatewayTest, ASilentChannelGoesOfflineAndStaleAndComesBackWithItsReply) {
  Subscriber sub(broker.port(), Broker::kOperator, "tempbus/hall1/channel/5/#");
  run(12);
  ASSERT_TRUE(arrives(sub, "channel/5/availability", "online"));
  auto state = [&] { return nlohmann::json::parse(sub.last("tempbus/hall1/channel/5/state").value()); };
  // The state and the availability are messages of their own: the broker may
  // hand the subscriber one before the other. Waiting for the state's quality
  // takes real time only; the bus's time stands still meanwhile.
  auto quality_arrives = [&](const std::string& quality) {
    return pump(gateway->bridge(), [&] {
      const auto s = sub.last("tempbus/hall1/channel/5/state");
      return s && nlohmann::json::parse(*s)["quality"] == quality;
    });
  };
  EXPECT_TRUE(quality_arrives("good"));
  bus->set_fault(5, SimFault::Silent);  // the module address: its process values stop too
  const double silent_from = fake.now();
  while (sub.last("tempbus/hall1/channel/5/availability") != "offline" && fake.now() < silent_from + 15) {
    run(0.5);
    pump(gateway->bridge(), [] { return false; }, 0.02);
  }
  // Offline within 11 s of its last reply (the last before the fault at most
  // one poll rotation earlier).
  EXPECT_LE(fake.now() - silent_from, 11.0);
  ASSERT_TRUE(arrives(sub, "channel/5/availability", "offline"));
  ASSERT_TRUE(quality_arrives("stale"));
  EXPECT_EQ(state()["available"], false);
  bus->set_fault(5, SimFault::None);
  const double back_from = fake.now();
  while (sub.last("tempbus/hall1/channel/5/availability") != "online" && fake.now() < back_from + 10) {
    run(0.5);
    pump(gateway->bridge(), [] { return false; }, 0.02);
  }
  EXPECT_EQ(sub.last("tempbus/hall1/channel/5/availability"), "online");
  EXPECT_TRUE(quality_arrives("good"));
}

TEST_F(GatewayTest, AGetIsAnsweredByAFreshStateWithinTwoSeconds) {
  Subscriber sub(broker.port(), Broker::kOperator, "tempbus/hall1/channel/6/state");
  run(20);
  ASSERT_TRUE(pump(gateway->bridge(), [&] { return sub.last("tempbus/hall1/channel/6/state").has_value(); }));
  // Wait for a quiet moment between the channel's own readings.
  run(1);
  pump(gateway->bridge(), [] { return false; }, 0.1);
  const int before = sub.count("tempbus/hall1/channel/6/state");
  const std::string old_time = nlohmann::json::parse(*sub.last("tempbus/hall1/channel/6/state"))["params_time"];
  Subscriber client(broker.port(), Broker::kOperator, "tempbus/hall1/nothing");
  client.publish("tempbus/hall1/channel/6/get", "");
  ASSERT_TRUE(pump(gateway->bridge(), [&] { return !core.link.asked.empty(); }));
  const double asked = fake.now();
  while (sub.count("tempbus/hall1/channel/6/state") == before && fake.now() < asked + 5) {
    run(0.1);
    pump(gateway->bridge(), [] { return false; }, 0.01);
  }
  EXPECT_LE(fake.now() - asked, 2.0);
  const auto fresh = nlohmann::json::parse(*sub.last("tempbus/hall1/channel/6/state"));
  EXPECT_NE(fresh["params_time"], old_time);
  EXPECT_EQ(fresh["quality"], "good");
}

// In line pace: each reading of a channel reaches the subscriber as a state,
// and its times are when the readings arrived, to the millisecond, never
// going back.
TEST_F(GatewayTest, EachReadingIsAStateWhoseTimesNeverGoBack) {
  core.link.pace.pace = Pace::line;
  Subscriber sub(broker.port(), Broker::kOperator, "tempbus/hall1/channel/3/state");
  ASSERT_TRUE(pump(gateway->bridge(), [&] { return sub.subscribed(); }));
  std::set<double> readings;  // the link's stamps of channel 3's process values
  const double from = fake.now();
  while (sub.count("tempbus/hall1/channel/3/state") < 200 && fake.now() < from + 600) {
    run(0.05);
    if (core.link.fresh[3].values) readings.insert(*core.link.fresh[3].values);
    pump(gateway->bridge(), [] { return false; }, 0.002);
  }
  pump(gateway->bridge(), [] { return false; }, 0.2);
  std::vector<nlohmann::json> states;
  for (const Message& m : sub.messages()) states.push_back(nlohmann::json::parse(m.payload));
  ASSERT_GE(states.size(), 200u);
  // ISO 8601 of one offset compares as text; a time not yet known (null) is
  // the smallest.
  auto text = [](const nlohmann::json& j) { return j.is_string() ? j.get<std::string>() : std::string(); };
  std::set<std::string> times;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const std::string t = text(states[i]["time"]), pt = text(states[i]["params_time"]);
    if (!t.empty()) {
      ASSERT_EQ(t.size(), 29u) << t;  // 2026-12-21T10:00:05.120+00:00
      EXPECT_EQ(t[19], '.') << t;
      times.insert(t);
    }
    if (i == 0) continue;
    EXPECT_LE(text(states[i - 1]["time"]), t) << i;
    EXPECT_LE(text(states[i - 1]["params_time"]), pt) << i;
  }
  EXPECT_FALSE(text(states.back()["params_time"]).empty());
  // Every reading but the first (it may have come before the subscription)
  // and the last (it may still be on its way) has a state of its own.
  EXPECT_GE(times.size() + 2, readings.size()) << times.size() << " of " << readings.size();
}

}  // namespace
}  // namespace tempbus
