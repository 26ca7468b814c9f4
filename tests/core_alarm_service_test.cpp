// The core's alarms on the virtual clock and the simulated bus: each kind
// raised once and cleared once, acknowledged once while it stands, and the
// listeners' list changed while it is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/core.h"
#include "link/link.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/memory_port.h"
#include "tests/support/sim_attach.h"

namespace tempbus {
namespace {

struct AlarmRig {
  AlarmRig() : bus(make_sim_bus(8)), pacer(platform) {
    auto memory = std::make_unique<MemoryPort>(platform);
    connect_sim_bus(*memory, bus);
    core.port = std::move(memory);
    core.pacer = &pacer;
    set_up_after_startup(core, StartupAnswers{Language::en, ComPort::com1, 8});
    core.alarms.listen([this](const AlarmRecord& r) { heard.push_back(r); });
  }
  void run(double seconds) { run_core_until(core, [] { return false; }, seconds); }
  // A parameter written from the console, as its change box does.
  void set(int ch, int column, double value) { core.sets.submit(SetRequest{SetOrigin::console, "", ch, column, value}); }
  // "raised high 1", one a line, of what was heard since `from` (of the
  // alarm `only` names, "high 1", when it names one).
  std::vector<std::string> told(std::size_t from = 0, const std::string& only = {}) const {
    std::vector<std::string> out;
    for (std::size_t i = from; i < heard.size(); ++i) {
      const std::string alarm = std::string(alarm_name(heard[i].alarm.kind)) + " " + std::to_string(heard[i].alarm.channel);
      if (only.empty() || alarm == only) out.push_back(std::string(alarm_stage_name(heard[i].stage)) + " " + alarm);
    }
    return out;
  }
  const AlarmRecord* find(AlarmStage stage, const std::string& alarm) const {
    for (const AlarmRecord& a : heard)
      if (a.stage == stage && std::string(alarm_name(a.alarm.kind)) + " " + std::to_string(a.alarm.channel) == alarm)
        return &a;
    return nullptr;
  }

  std::shared_ptr<SimBus> bus;
  FakePlatform platform;
  ClockPacer pacer;
  Core core;
  std::vector<AlarmRecord> heard;
};

TEST(AlarmService, EachKindIsRaisedOnceAcknowledgedOnceAndClearedOnce) {
  struct Case {
    const char* what;
    std::function<void(AlarmRig&)> cause, undo;
    const char* raised;  // "high 1"
  };
  const Case cases[] = {
      {"X above L+", [](AlarmRig& r) { r.set(1, kColLPlus, 0); }, [](AlarmRig& r) { r.set(1, kColLPlus, 4095); },
       "high 1"},
      {"X below L-", [](AlarmRig& r) { r.set(6, kColLMinus, 4095); }, [](AlarmRig& r) { r.set(6, kColLMinus, 0); },
       "low 6"},
      // Over range, a failed sensor's X would also pass an L+ below 4095,
      // and the zone cools while the controller does not heat.
      {"a failed sensor", [](AlarmRig& r) {
         r.set(2, kColLPlus, 4095);
         r.set(2, kColLMinus, 0);
         r.bus->set_fault(2, SimFault::Sensor);
       },
       [](AlarmRig& r) { r.bus->set_fault(2, SimFault::None); }, "sensor_error 2"},
      // The module's first channel: its process values answer for all four,
      // which may fall silent with it.
      {"a channel that stops answering", [](AlarmRig& r) { r.bus->set_fault(5, SimFault::Silent); },
       [](AlarmRig& r) { r.bus->set_fault(5, SimFault::None); }, "silent 5"},
      {"the line lost", [](AlarmRig& r) { r.core.notify(LinkEvent{LinkEvent::Kind::line_lost}); },
       [](AlarmRig& r) { r.core.notify(LinkEvent{LinkEvent::Kind::line_back}); }, "line 0"},
      {"the line silent, then lost", [](AlarmRig& r) {
         r.core.notify(LinkEvent{LinkEvent::Kind::line_silent});
         r.core.notify(LinkEvent{LinkEvent::Kind::line_lost});
       },
       [](AlarmRig& r) { r.core.notify(LinkEvent{LinkEvent::Kind::line_back}); }, "line 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AlarmRig r;
    r.core.alarms.seed(40);
    r.run(40);
    // The simulator's channels start within their limits and answering.
    ASSERT_EQ(r.told(), std::vector<std::string>{});
    c.cause(r);
    r.run(45);
    ASSERT_EQ(r.told(0, c.raised), std::vector<std::string>{std::string("raised ") + c.raised});
    const Alarm raised = r.find(AlarmStage::raised, c.raised)->alarm;
    EXPECT_GE(raised.id, 40u);
    const auto standing = [&] {
      for (const Alarm& a : r.core.alarms.active())
        if (a.id == raised.id) return &a;
      return static_cast<const Alarm*>(nullptr);
    };
    ASSERT_NE(standing(), nullptr);

    EXPECT_TRUE(r.core.alarms.acknowledge(raised.id, SetOrigin::mqtt, "anna@scada"));
    EXPECT_FALSE(r.core.alarms.acknowledge(raised.id, SetOrigin::web, "bert"));  // once
    EXPECT_FALSE(r.core.alarms.acknowledge(999, SetOrigin::web, "bert"));        // no such alarm
    const AlarmRecord* ack = r.find(AlarmStage::acknowledged, c.raised);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->alarm.acknowledged_by, "anna@scada");
    EXPECT_EQ(ack->alarm.acknowledged_from, SetOrigin::mqtt);
    EXPECT_TRUE(standing()->acknowledged);

    c.undo(r);
    r.run(45);
    EXPECT_EQ(r.told(0, c.raised), (std::vector<std::string>{std::string("raised ") + c.raised,
                                                             std::string("acknowledged ") + c.raised,
                                                             std::string("cleared ") + c.raised}));
    const AlarmRecord* cleared = r.find(AlarmStage::cleared, c.raised);
    ASSERT_NE(cleared, nullptr);
    EXPECT_EQ(cleared->alarm.id, raised.id);
    EXPECT_GT(*cleared->alarm.cleared, raised.raised);
    EXPECT_EQ(standing(), nullptr);
    EXPECT_FALSE(r.core.alarms.acknowledge(raised.id, SetOrigin::web, "bert"));  // cleared
  }
}

// Each alarm has an id of its own; the line's loss does not also raise every
// channel's silence.
TEST(AlarmService, TheLineLostIsOneAlarmAndIdsAreNeverUsedTwice) {
  AlarmRig r;
  r.run(40);
  r.set(3, kColLPlus, 4095);
  r.set(7, kColLPlus, 4095);
  r.bus->set_fault(3, SimFault::Sensor);
  r.bus->set_fault(7, SimFault::Sensor);
  r.run(30);
  r.core.notify(LinkEvent{LinkEvent::Kind::line_lost});
  r.run(60);
  r.core.notify(LinkEvent{LinkEvent::Kind::line_back});
  std::vector<AlarmId> ids;
  for (const AlarmRecord& a : r.heard)
    if (a.stage == AlarmStage::raised) ids.push_back(a.alarm.id);
  std::vector<std::string> told = r.told();
  ASSERT_EQ(told.size(), 4u);
  std::sort(told.begin(), told.begin() + 2);  // the modules' order
  const std::vector<std::string> expected{"raised sensor_error 3", "raised sensor_error 7", "raised line 0",
                                          "cleared line 0"};
  EXPECT_EQ(told, expected);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_TRUE(ids[0] < ids[1] && ids[1] < ids[2]);
}

TEST(AlarmService, AListenerRemovedWhileTheListIsToldHearsNothingMore) {
  AlarmRig r;
  int second = 0;
  AlarmService::ListenerId other = 0;
  r.core.alarms.listen([&](const AlarmRecord&) { r.core.alarms.unlisten(other); });
  other = r.core.alarms.listen([&](const AlarmRecord&) { ++second; });
  r.core.notify(LinkEvent{LinkEvent::Kind::line_lost});
  r.core.notify(LinkEvent{LinkEvent::Kind::line_back});
  EXPECT_EQ(second, 0);
  EXPECT_EQ(r.told(), (std::vector<std::string>{"raised line 0", "cleared line 0"}));
}

}  // namespace
}  // namespace tempbus
