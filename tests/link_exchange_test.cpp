// The serial exchange: transmitter keying, hold times, the pipeline and the
// guards of the three send operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "link/exchange.h"
#include "link/frames.h"
#include "tests/support/link_rig.h"

namespace tempbus {
namespace {

// One whole exchange of the request in link.request: sent, held, RTS down.
void send_and_finish(Core& core) {
  start_exchange(core);
  finish_exchange(core);
}

// RTS went up at `raised` and fell at `lowered`.
struct Pulse {
  double raised = -1, lowered = -1;
};
Pulse last_pulse(const MemoryPort& port) {
  Pulse p;
  for (const MemoryPort::RtsChange& c : port.rts_log) (c.raised ? p.raised : p.lowered) = c.time;
  return p;
}

TEST(Exchange, HoldTimeFollowsTheFrameLengthAndRtsFramesTheBytes) {
  struct Case {
    std::string frame;
    double hold;
  } cases[] = {{"R01 NT?", 0.1}, {"123456789", 0.1}, {"1234567890", 0.32}};
  for (const Case& c : cases) {
    LinkRig rig;
    rig.link().request.frame = c.frame;
    const double start = rig.now();
    send_and_finish(rig.program.core);
    ASSERT_EQ(rig.port->sent.size(), 1u);
    EXPECT_EQ(rig.port->sent[0].bytes, c.frame + "\r");
    EXPECT_TRUE(rig.port->sent[0].rts_raised);
    Pulse pulse = last_pulse(*rig.port);
    EXPECT_EQ(pulse.raised, start);
    EXPECT_GE(pulse.lowered - rig.port->sent[0].time, c.hold - 1e-9) << c.frame;
    EXPECT_LT(pulse.lowered - rig.port->sent[0].time, c.hold + 0.005) << c.frame;
    EXPECT_FALSE(rig.port->rts);
  }
}

// RTS falls only once the port reports the frame gone, not at the hold time.
TEST(Exchange, RtsWaitsForTheOutputToDrain) {
  LinkRig rig;
  rig.port->drain_delay = 0.5;
  rig.link().request.frame = "R01 NT?";
  send_and_finish(rig.program.core);
  const double sent = rig.port->sent[0].time;
  const double drained = sent + 8 * kCharTime + 0.5;
  EXPECT_GE(last_pulse(*rig.port).lowered, drained - 1e-9);
  EXPECT_LT(last_pulse(*rig.port).lowered, drained + 0.005);
}

// Whatever way the exchange fails, RTS does not stay raised. A failure found
// while the exchange runs beside the program (the drain) is the line lost:
// the port is closed and nothing is thrown at whoever was waiting.
TEST(Exchange, PortFailuresLowerRts) {
  struct Case {
    const char* what;
    void (*setup)(MemoryPort&);
    const char* message;
    bool sent;
    bool lost;
  } cases[] = {
      {"send fails", [](MemoryPort& p) { p.fail_at_send = 0; }, "send failed", false, false},
      {"CTS never comes", [](MemoryPort& p) { p.cts_line = false; }, "CTS time-out", false, false},
      {"output never drains", [](MemoryPort& p) { p.drain_delay = 10; }, "did not leave", true, true},
  };
  for (const Case& c : cases) {
    // What the port saw, also once the link has closed it.
    struct Seen {
      bool rts = true;
      int raises = 0;
      std::size_t sent = 0;
    } seen;
    LinkRig rig;
    c.setup(*rig.port);
    auto look = [&seen](const MemoryPort& m) {
      seen.rts = m.rts;
      seen.raises = static_cast<int>(std::count_if(m.rts_log.begin(), m.rts_log.end(),
                                                   [](const MemoryPort::RtsChange& r) { return r.raised; }));
      seen.sent = m.sent.size();
    };
    rig.port->on_close = look;
    rig.link().request.frame = "R01 NT?";
    const double start = rig.now();
    try {
      send_and_finish(rig.program.core);
      if (!c.lost) ADD_FAILURE() << c.what << ": no error";
    } catch (const OperationError& e) {
      if (c.lost) ADD_FAILURE() << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    if (c.lost) {
      EXPECT_EQ(rig.link().status, LinkStatus::lost) << c.what;
      EXPECT_NE(rig.link().lost_reason.find(c.message), std::string::npos) << rig.link().lost_reason;
      EXPECT_EQ(rig.program.core.port, nullptr) << c.what;
    } else {
      look(*rig.port);
    }
    EXPECT_FALSE(seen.rts) << c.what;
    EXPECT_EQ(seen.raises, 1) << c.what;
    EXPECT_EQ(seen.sent, c.sent ? 1u : 0u) << c.what;
    if (std::string(c.what) == "CTS never comes") {
      EXPECT_NEAR(rig.now() - start, 1.0, 0.01);
    }
  }
}

// A port whose clear-to-send line rises at a given time.
struct LateCtsPort : MemoryPort {
  LateCtsPort(Clock& clock, double at) : MemoryPort(clock), rises_at(at) {}
  std::optional<bool> cts() override { return clock().monotonic() >= rises_at; }
  double rises_at;
};

TEST(Exchange, ClearToSendWait) {
  struct Case {
    const char* what;
    double cts_after;  // < 0: no modem status
    bool wait_for_cts;
    double sent_after;
  } cases[] = {
      {"CTS rises after 0.3 s", 0.3, true, 0.3},
      {"--no-cts", 5.0, false, 0.0},
      {"no modem status", -1, true, 0.0},
  };
  for (const Case& c : cases) {
    LinkRig rig;
    const double start = rig.now();
    if (c.cts_after >= 0) {
      auto port = std::make_unique<LateCtsPort>(rig.platform, start + c.cts_after);
      rig.port = port.get();
      rig.program.core.port = std::move(port);
    } else {
      rig.port->modem_lines = false;
    }
    rig.link().wait_for_cts = c.wait_for_cts;
    rig.link().request.frame = "R01 NT?";
    send_and_finish(rig.program.core);
    ASSERT_EQ(rig.port->sent.size(), 1u) << c.what;
    EXPECT_GE(rig.port->sent[0].time - start, c.sent_after - 1e-9) << c.what;
    EXPECT_LT(rig.port->sent[0].time - start, c.sent_after + 0.01) << c.what;
    EXPECT_TRUE(rig.port->sent[0].rts_raised) << c.what;
  }
}

// Lets virtual time pass on the rig.
void pass_time(LinkRig& rig, double seconds) { rig.program.con.wait(seconds); }
// Lets the exchange just started end: what it collected takes effect with RTS down.
void rts_down(LinkRig& rig) { finish_exchange(rig.program.core); }

TEST(SendOperations, EachReplyIsValidatedAgainstTheRequestBefore) {
  auto bus = make_sim_bus(8);
  LinkRig rig(8, bus);
  for (int ch = 5; ch <= 8; ++ch) rig.par()(ch, kColG4) = 1;
  LinkState& link = rig.link();

  request_parameters(rig.program.core, 2);  // A
  rts_down(rig);
  EXPECT_EQ(link.request.frame, "");
  pass_time(rig, 0.45);

  request_parameters(rig.program.core, 3);  // B: collects A's reply
  rts_down(rig);
  EXPECT_EQ(link.request.frame, "R02 NT?");
  EXPECT_EQ(link.request.channel, 2);
  EXPECT_EQ(rig.par()(2, kColMark), kMarkRead);
  EXPECT_EQ(rig.par()(2, kColW), bus->channel(2).params[kColW]);
  EXPECT_EQ(rig.par()(3, kColMark), kMarkNone);
  pass_time(rig, 0.45);

  request_process_values(rig.program.core, 7);  // C: rounded to module 5, collects B's reply
  rts_down(rig);
  EXPECT_EQ(rig.port->sent.back().bytes, "R05 NF?\r");
  EXPECT_EQ(link.request.frame, "R03 NT?");
  EXPECT_EQ(link.request.channel, 3);
  EXPECT_EQ(rig.par()(3, kColMark), kMarkRead);
  EXPECT_EQ(rig.par()(5, kColX), 0);
  pass_time(rig, 0.45);

  // A parameter request for a channel without address sends nothing and
  // leaves the pipeline as it was.
  rig.par()(4, kColAddress) = 0;
  request_parameters(rig.program.core, 4);
  rts_down(rig);
  EXPECT_EQ(rig.port->sent.size(), 3u);
  EXPECT_EQ(link.pending.frame, "R05 NF?");

  request_parameters(rig.program.core, 1);  // collects C's reply, validated against module 5
  rts_down(rig);
  EXPECT_EQ(link.request.frame, "R05 NF?");
  EXPECT_EQ(link.request.module, 5);
  for (int ch = 5; ch <= 8; ++ch) EXPECT_GT(rig.par()(ch, kColX), 100) << ch;
}

// Bytes on the line before the first request answer nothing: a sound
// parameter frame among them stores nothing, not even in row 0, and counts as
// a rejected reply.
TEST(SendOperations, StrayFrameBeforeTheFirstRequestStoresNothing) {
  LinkRig rig;
  ParTable stray;
  stray(0, kColG4) = 4;
  stray(0, kColW) = 300;
  rig.port->deliver(parameter_frame(stray, 0) + "\r", rig.now());
  const ParTable before = rig.par();
  std::vector<ReplyOutcome> outcomes;
  rig.program.core.on_frame = [&](const FrameEvent& e) {
    if (!e.reply.empty()) outcomes.push_back(e.outcome);
  };
  request_parameters(rig.program.core, 1);
  rts_down(rig);
  EXPECT_EQ(rig.par().cells, before.cells);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(rejection_of(outcomes[0]).has_value());
}

TEST(SendOperations, WriteGuardsAndMark) {
  LinkRig rig;
  ParTable& par = rig.par();
  par(6, kColMark) = kMarkWrite;
  write_parameters(rig.program.core, 6);  // G4 0: no parameter set received yet
  par(7, kColMark) = kMarkWrite;
  par(7, kColG4) = 2;
  par(7, kColAddress) = 0;
  write_parameters(rig.program.core, 7);  // no address
  EXPECT_TRUE(rig.port->sent.empty());
  EXPECT_EQ(par(6, kColMark), kMarkWrite);
  EXPECT_EQ(par(7, kColMark), kMarkWrite);

  par(7, kColAddress) = 7;
  par(7, kColW) = 350;
  write_parameters(rig.program.core, 7);
  rts_down(rig);
  ASSERT_EQ(rig.port->sent.size(), 1u);
  EXPECT_EQ(rig.port->sent[0].bytes, parameter_frame(par, 7) + "\r");
  EXPECT_EQ(par(7, kColMark), kMarkVerify);
  EXPECT_GE(last_pulse(*rig.port).lowered - rig.port->sent[0].time, kFrameHold - 1e-9);
}

// While RTS is raised a key that only changes the screen runs at once; one
// that needs a silent wire runs as soon as RTS has fallen, and a key pressed
// after it waits with it.
TEST(SendOperations, KeysNeedingTheLineWaitForTheTransmitterToFall) {
  LinkRig rig;
  Console& con = rig.program.con;
  struct Run {
    bool rts;
    double at;
  };
  std::vector<std::pair<int, Run>> runs;
  auto handler = [&](int key) {
    return [&, key] { runs.push_back({key, Run{rig.port->rts, rig.now()}}); };
  };
  con.bind(EventKey::f2, handler(2));
  con.bind(EventKey::f7, handler(7), KeyUse::quiet_line);
  con.bind(EventKey::f6, handler(6));
  for (EventKey k : {EventKey::f2, EventKey::f6, EventKey::f7}) con.enable(k);
  const double start = rig.now();
  rig.platform.press_at(start + 0.02, KeyPress::key(function_key(2)));
  rig.platform.press_at(start + 0.03, KeyPress::key(function_key(7)));
  rig.platform.press_at(start + 0.04, KeyPress::key(function_key(6)));
  request_parameters(rig.program.core, 1);
  pass_time(rig, 0.3);

  ASSERT_EQ(runs.size(), 3u);
  const double lowered = last_pulse(*rig.port).lowered;
  EXPECT_EQ(runs[0].first, 2);
  EXPECT_TRUE(runs[0].second.rts);
  EXPECT_NEAR(runs[0].second.at, start + 0.02, 0.002);
  EXPECT_EQ(runs[1].first, 7);
  EXPECT_FALSE(runs[1].second.rts);
  EXPECT_EQ(runs[1].second.at, lowered);
  EXPECT_EQ(runs[2].first, 6);
  EXPECT_EQ(runs[2].second.at, lowered);
}

}  // namespace
}  // namespace tempbus
