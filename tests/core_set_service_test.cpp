// The one road of a set: the policy in its order for every origin, the life
// of a stored set to its end (verified, not verified, superseded), the line
// kept keyed, and what the listeners and the counts hear.
#include <gtest/gtest.h>

#include <vector>

#include "link/core.h"
#include "platform/fake/fake_platform.h"
#include "tests/bridge/bus_state.h"

namespace tempbus {
namespace {

struct ServiceRig {
  ServiceRig() {
    core.pacer = &pacer;
    set_up_bus(core.st, 4);
    for (int ch = 1; ch <= 3; ++ch) core.st.par(ch, kColG4) = 10;  // channel 4 has no parameter set
    core.sets.allow(SetOrigin::mqtt, true);
    core.sets.allow(SetOrigin::modbus, true);
    core.sets.allow(SetOrigin::web, true);
    listener = core.sets.listen([this](const SetRecord& r) {
      if (r.stage == SetStage::ended) heard.push_back(r);
    });
  }
  SetTicket set(SetOrigin o, int ch, double value, int column = kColW) {
    return core.sets.submit(SetRequest{o, "who", ch, column, value});
  }
  // The poll cycle has written and re-read the channel.
  void reread(int ch) { core.st.par(ch, kColMark) = kMarkRead; }

  FakePlatform fake;
  ClockPacer pacer{fake};
  Core core;
  std::vector<SetRecord> heard;
  SetService::ListenerId listener = 0;
};

TEST(SetService, OnePolicyInItsOrderForEveryOrigin) {
  ServiceRig r;
  r.core.settings[2].publish = false;
  r.core.sets.allow(SetOrigin::web, false, "writes are off ([web] write = false)");
  struct Case {
    SetOrigin origin;
    int channel;
    double value;
    SetRefusal refusal;
    const char* reason;  // a part of it
  };
  const Case cases[] = {
      // The bus's channels, for everyone.
      {SetOrigin::console, 5, 300, SetRefusal::unknown_channel, "unknown channel 5 (the bus has channels 1 to 4)"},
      {SetOrigin::mqtt, 0, 300, SetRefusal::unknown_channel, "unknown channel 0"},
      // Off the network: refused for every network face, written by the console and a file.
      {SetOrigin::mqtt, 2, 300, SetRefusal::not_published, "channel 2 is not published (publish = false)"},
      {SetOrigin::modbus, 2, 300, SetRefusal::not_published, "not published"},
      {SetOrigin::console, 2, 300, SetRefusal::none, ""},
      {SetOrigin::file, 2, 300, SetRefusal::none, ""},
      // The face's switch, named; it comes first.
      {SetOrigin::web, 1, 300, SetRefusal::not_allowed, "writes are off ([web] write = false)"},
      {SetOrigin::web, 9, 300, SetRefusal::not_allowed, "writes are off ([web] write = false)"},
      // The parameter view's limits and a channel not yet read: the network's sets only.
      {SetOrigin::modbus, 1, 5000, SetRefusal::out_of_limits, "W must lie within 0 and 4095"},
      {SetOrigin::mqtt, 4, 300, SetRefusal::no_parameter_set, "channel 4 has no parameter set yet"},
      {SetOrigin::console, 1, 5000, SetRefusal::none, ""},
      {SetOrigin::mqtt, 3, 310.4, SetRefusal::none, ""},
  };
  for (const Case& c : cases) {
    const SetTicket t = r.set(c.origin, c.channel, c.value);
    const std::string what = std::string(origin_name(c.origin)) + " on " + std::to_string(c.channel);
    EXPECT_EQ(t.refusal, c.refusal) << what << ": " << t.reason;
    EXPECT_NE(t.reason.find(c.reason), std::string::npos) << what << ": " << t.reason;
  }
  EXPECT_EQ(r.core.st.par(3, kColW), 310);  // rounded as a typed entry is
  EXPECT_EQ(r.core.st.par(1, kColW), 5000);
  // A refusal is told at once and counted by origin; nothing of it is stored.
  // (The ninth told is the console's set on channel 2, superseded by the file's.)
  EXPECT_EQ(r.heard.size(), 9u);
  EXPECT_EQ(r.core.sets.count(SetOrigin::console, SetOutcome::superseded), 1u);
  EXPECT_EQ(r.core.sets.count(SetOrigin::mqtt, SetOutcome::refused), 3u);
  EXPECT_EQ(r.core.sets.count(SetOrigin::modbus, SetOutcome::refused), 2u);
  EXPECT_EQ(r.core.sets.count(SetOrigin::web, SetOutcome::refused), 2u);
  EXPECT_EQ(r.core.sets.count(SetOrigin::console, SetOutcome::refused), 1u);
  EXPECT_TRUE(r.core.sets.last_refused(SetOrigin::modbus, 1));
  EXPECT_FALSE(r.core.sets.last_refused(SetOrigin::mqtt, 3));
}

TEST(SetService, EachStoredSetEndsOnceAndListenersHearHow) {
  ServiceRig r;
  r.core.st.par(1, kColW) = 200;
  // Two sets of W before the write: the first is superseded, the controller's
  // value before the first stays the "before" of the second.
  const SetTicket a = r.set(SetOrigin::mqtt, 1, 300);
  const SetTicket b = r.set(SetOrigin::modbus, 1, 310);
  EXPECT_EQ(b.before, 200);
  ASSERT_EQ(r.heard.size(), 1u);
  EXPECT_EQ(r.heard[0].ticket, a.id);
  EXPECT_EQ(r.heard[0].outcome, SetOutcome::superseded);
  // Another code of the same channel is written with it: both are verified.
  r.set(SetOrigin::console, 1, 20, kColLMinus);
  r.core.notify(LinkEvent{LinkEvent::Kind::write_verified, 1});
  ASSERT_EQ(r.heard.size(), 3u);
  EXPECT_EQ(r.heard[1].ticket, b.id);
  EXPECT_EQ(r.heard[1].outcome, SetOutcome::verified);
  EXPECT_EQ(r.heard[1].before, 200);
  EXPECT_EQ(r.heard[1].stored, 310);
  EXPECT_EQ(r.heard[1].who, "who");
  EXPECT_EQ(r.heard[2].origin, SetOrigin::console);
  EXPECT_EQ(r.heard[2].outcome, SetOutcome::verified);
  r.core.notify(LinkEvent{LinkEvent::Kind::write_verified, 1});  // nothing in flight any more
  EXPECT_EQ(r.heard.size(), 3u);

  // The writes ran out.
  r.set(SetOrigin::modbus, 2, 330);
  r.core.notify(LinkEvent{LinkEvent::Kind::write_failed, 2});
  EXPECT_EQ(r.heard.back().end, SetEnd::write_failed);
  EXPECT_EQ(r.heard.back().reason, "the controller did not take the change");
  // Re-read with another value.
  r.set(SetOrigin::mqtt, 2, 340);
  r.core.st.par(2, kColW) = 335;
  r.reread(2);
  r.core.sets.service();
  EXPECT_EQ(r.heard.back().end, SetEnd::read_back);
  EXPECT_EQ(r.heard.back().held, 335);
  EXPECT_EQ(r.heard.back().reason, "read back 335");
  // No re-read within 30 s.
  r.set(SetOrigin::mqtt, 3, 350);
  r.fake.sleep(29);
  r.core.sets.service();
  EXPECT_EQ(r.core.sets.in_flight(3), SetOrigin::mqtt);
  EXPECT_EQ(r.core.sets.next_due(), r.fake.monotonic() + 1);
  r.fake.sleep(1);
  r.core.sets.service();
  EXPECT_EQ(r.heard.back().end, SetEnd::no_read_back);
  EXPECT_EQ(r.heard.back().reason, "no read-back with the value within 30 s");
  EXPECT_EQ(r.core.sets.in_flight(3), std::nullopt);

  EXPECT_EQ(r.core.sets.count(SetOrigin::mqtt, SetOutcome::superseded), 1u);
  EXPECT_EQ(r.core.sets.count(SetOrigin::modbus, SetOutcome::verified), 1u);
  EXPECT_EQ(r.core.sets.count(SetOrigin::console, SetOutcome::verified), 1u);
  EXPECT_EQ(r.core.sets.count(SetOrigin::modbus, SetOutcome::not_verified), 1u);
  EXPECT_EQ(r.core.sets.count(SetOrigin::mqtt, SetOutcome::not_verified), 2u);
}

TEST(SetService, ASetTakenWhileTheLineIsKeyedIsStoredOnceRtsIsDown) {
  ServiceRig r;
  r.core.st.par(1, kColW) = 200;
  r.core.link.exchange.phase = ExchangePhase::hold;
  const SetTicket t = r.set(SetOrigin::mqtt, 1, 300);
  EXPECT_TRUE(t.held);
  EXPECT_FALSE(t.refused());
  r.core.sets.service();
  EXPECT_EQ(r.core.st.par(1, kColW), 200);  // not while RTS is up
  EXPECT_NE(r.core.st.par(1, kColMark), kMarkWrite);
  r.core.link.exchange.phase = ExchangePhase::drain;
  r.core.sets.service();
  EXPECT_EQ(r.core.st.par(1, kColW), 200);
  r.core.link.exchange.phase = ExchangePhase::reply;  // RTS is down while a reply is awaited
  r.core.sets.service();
  EXPECT_EQ(r.core.st.par(1, kColW), 300);
  EXPECT_EQ(r.core.st.par(1, kColMark), kMarkWrite);
  EXPECT_TRUE(r.heard.empty());
  r.core.notify(LinkEvent{LinkEvent::Kind::write_verified, 1});
  ASSERT_EQ(r.heard.size(), 1u);
  EXPECT_EQ(r.heard[0].ticket, t.id);
  EXPECT_EQ(r.heard[0].before, 200);
  EXPECT_EQ(r.heard[0].outcome, SetOutcome::verified);
}

TEST(SetService, SeveralSetsAreStoredAllOrNone) {
  ServiceRig r;
  const int16_t w1 = r.core.st.par(1, kColW);
  const SetRequest bad[] = {{SetOrigin::modbus, "peer", 1, kColW, 300}, {SetOrigin::modbus, "peer", 1, kColLPlus, 9999}};
  const std::vector<SetTicket> refused = r.core.sets.submit_all(bad);
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_FALSE(refused[0].refused());
  EXPECT_EQ(refused[0].id, 0u);  // dropped untold
  EXPECT_EQ(refused[1].refusal, SetRefusal::out_of_limits);
  EXPECT_EQ(r.core.st.par(1, kColW), w1);
  EXPECT_EQ(r.heard.size(), 1u);
  const SetRequest good[] = {{SetOrigin::modbus, "peer", 1, kColW, 300}, {SetOrigin::modbus, "peer", 1, kColLPlus, 900}};
  const std::vector<SetTicket> stored = r.core.sets.submit_all(good);
  EXPECT_FALSE(stored[0].refused() || stored[1].refused());
  EXPECT_EQ(r.core.st.par(1, kColW), 300);
  EXPECT_EQ(r.core.st.par(1, kColLPlus), 900);
}

// A listener that leaves while it is told, and one it removes, hear nothing more.
TEST(SetService, ListenersMayLeaveWhileTheyAreTold) {
  ServiceRig r;
  int first = 0, second = 0;
  SetService::ListenerId b = 0;
  SetService::ListenerId a = r.core.sets.listen([&](const SetRecord&) {
    ++first;
    r.core.sets.unlisten(a);
    r.core.sets.unlisten(b);
  });
  b = r.core.sets.listen([&](const SetRecord&) { ++second; });
  r.set(SetOrigin::mqtt, 9, 1);
  r.set(SetOrigin::mqtt, 9, 1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(r.heard.size(), 2u);
}

}  // namespace
}  // namespace tempbus
