// Line pace on the virtual clock: the order of frames, the next frame only
// once the reply in hand is whole and the gap has passed, a silent controller
// costing one reply time-out, writes and read-backs first, and a late reply
// refused rather than taken for another module's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "link/core.h"
#include "link/exchange.h"
#include "link/frames.h"
#include "link/link.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/memory_port.h"
#include "tests/support/sim_attach.h"

namespace tempbus {
namespace {

// A core in line pace on an in-memory port. The far end is a simulated bus or
// a test's own responder; the time each reply's last byte arrives is kept.
struct LinePacedBus {
  using Responder = std::function<void(MemoryPort&, const std::string& frame, double last_byte)>;

  // A line lost is opened again as a new port with the same far end.
  LinePacedBus(int channels, Responder respond, PaceSettings pace = line_pace()) : pacer(platform) {
    core.port = open(respond);
    core.open_port = [this, respond](int) { return open(respond); };
    core.pacer = &pacer;
    set_up_after_startup(core, StartupAnswers{Language::en, ComPort::com1, channels});
    core.link.pace = pace;
  }
  std::unique_ptr<MemoryPort> open(const Responder& respond) {
    auto memory = std::make_unique<MemoryPort>(platform);
    port = memory.get();
    port->on_send = [port = port, respond](const std::string& bytes, double time) {
      respond(*port, bytes, time + static_cast<double>(bytes.size()) * kCharTime);
    };
    return memory;
  }
  static PaceSettings line_pace() {
    PaceSettings p;
    p.pace = Pace::line;
    return p;
  }
  // Answers from a simulated bus, at 2400 baud; none while `mute` is set.
  static Responder sim(std::shared_ptr<SimBus> bus, std::vector<double>* reply_ends = nullptr,
                       std::shared_ptr<bool> mute = nullptr) {
    return [bus, reply_ends, mute](MemoryPort& port, const std::string& bytes, double last_byte) {
      if (mute && *mute) return;
      double at = last_byte;
      for (const SimBus::Reply& r : bus->receive(bytes, last_byte)) {
        at = r.start;
        for (char b : r.bytes) {
          at += kCharTime;
          port.deliver(std::string(1, b), at);
        }
      }
      if (reply_ends) reply_ends->push_back(at);  // no reply: the request's own end
    };
  }

  bool run_until(const std::function<bool()>& done, double seconds) { return run_core_until(core, done, seconds); }
  void run(double seconds) { run_until([] { return false; }, seconds); }
  std::string frame(std::size_t i) const { return port->sent.at(i).bytes; }
  std::size_t frames() const { return port->sent.size(); }
  bool all_read(int last) const {
    for (int ch = 1; ch <= last; ++ch)
      if (core.st.par(ch, kColMark) != kMarkRead) return false;
    return true;
  }
  // When RTS fell after the frame sent at `sent`.
  double rts_fall_after(double sent) const {
    for (const MemoryPort::RtsChange& c : port->rts_log)
      if (!c.raised && c.time >= sent) return c.time;
    return -1;
  }

  FakePlatform platform;
  ClockPacer pacer;
  Core core;
  MemoryPort* port = nullptr;
};

std::string pv(int address) { return process_request(address) + '\r'; }
std::string params(int address) { return parameter_request(address) + '\r'; }

// A process-value frame of the module at `address` whose four channels all
// read X = `x`.
std::string process_frame(int address, int x) {
  std::string body;
  for (int ch = 0; ch < 4; ++ch) {
    body += twelve_bit_pair(x) + twelve_bit_pair(x * 4) + twelve_bit_pair(0) + twelve_bit_pair(0);
    body += std::string(3, six_bit_char(0)) + twelve_bit_pair(0) + six_bit_char(0);
  }
  return "S " + address_digits(address) + "  S " + body + frame_checksum(body) + "Q\r";
}

// After the first sweep (16 parameter sets and 4 modules' process values).
TEST(LinePace, EachModuleOncePerSweepWithAParameterRequestAfterEveryN) {
  constexpr std::size_t kFirstSweep = 20;
  for (int every : {1, 3, 4}) {
    PaceSettings pace = LinePacedBus::line_pace();
    pace.param_every = every;
    LinePacedBus b(16, LinePacedBus::sim(make_sim_bus(16)), pace);
    b.run(25);
    ASSERT_GT(b.frames(), kFirstSweep + 40);
    int module = 1, channel = 1, since_params = 0;
    for (std::size_t i = kFirstSweep; i < b.frames(); ++i) {
      if (since_params == every) {
        EXPECT_EQ(b.frame(i), params(channel)) << "N " << every << ", frame " << i;
        channel = channel % 16 + 1;
        since_params = 0;
      } else {
        EXPECT_EQ(b.frame(i), pv(module)) << "N " << every << ", frame " << i;
        module = module + 4 > 16 ? 1 : module + 4;
        ++since_params;
      }
    }
  }
}

// Each frame leaves the gap after the last byte of the reply before it, and
// not later than a look at the line after that; RTS falls when the frame has
// left the port, without a fixed hold.
TEST(LinePace, NextFrameOnlyOnceTheReplyIsWholeAndTheGapHasPassed) {
  PaceSettings pace = LinePacedBus::line_pace();
  pace.gap = 0.050;
  std::vector<double> reply_ends;
  LinePacedBus b(8, LinePacedBus::sim(make_sim_bus(8), &reply_ends), pace);
  b.run(15);
  ASSERT_GT(b.frames(), 30u);
  for (std::size_t i = 0; i + 1 < b.frames(); ++i) {
    const MemoryPort::Sent& s = b.port->sent[i];
    const double wire = static_cast<double>(s.bytes.size()) * kCharTime;
    EXPECT_NEAR(b.rts_fall_after(s.time) - s.time, wire, kDrainPoll + 1e-9) << i;
    const double next = b.port->sent[i + 1].time;
    EXPECT_GE(next, reply_ends[i] + pace.gap - 1e-9) << i;
    EXPECT_LE(next, reply_ends[i] + pace.gap + kReplyLook + 1e-9) << i;
  }
  for (const ChannelTraffic& c : b.core.link.traffic.channel) EXPECT_EQ(c.rejected_total(), 0u);
  EXPECT_TRUE(b.all_read(8));
}

TEST(LinePace, ASilentControllerCostsExactlyOneReplyTimeOut) {
  auto bus = make_sim_bus(8);
  bus->set_fault(5, SimFault::Silent);
  PaceSettings pace = LinePacedBus::line_pace();
  pace.reply_timeout = 0.3;
  LinePacedBus b(8, LinePacedBus::sim(bus), pace);
  b.run(10);
  int silent_turns = 0;
  for (std::size_t i = 0; i + 1 < b.frames(); ++i) {
    if (b.frame(i) != pv(5) && b.frame(i) != params(5)) continue;
    ++silent_turns;
    const double rts_down = b.rts_fall_after(b.port->sent[i].time);
    EXPECT_NEAR(b.port->sent[i + 1].time, rts_down + pace.reply_timeout + pace.gap, kReplyLook + 1e-9) << i;
  }
  EXPECT_GT(silent_turns, 5);
  EXPECT_GE(b.core.link.traffic.channel[5].silent + 1, static_cast<uint32_t>(silent_turns));
  EXPECT_EQ(b.core.link.traffic.channel[5].accepted, 0u);
  EXPECT_GT(b.core.link.traffic.channel[1].accepted, 5u);
}

// A changed channel is written at the next exchange, wherever the write cursor
// stands, and read back at the one after; the read-back confirms it.
TEST(LinePace, AWriteAndItsReadBackComeFirst) {
  auto bus = make_sim_bus(32);
  LinePacedBus b(32, LinePacedBus::sim(bus));
  ASSERT_TRUE(b.run_until([&] { return b.all_read(32); }, 120));
  b.core.link.write_cursor = 20;
  b.core.st.par(6, kColW) = static_cast<int16_t>(b.core.st.par(6, kColW) + 7);
  b.core.st.par(6, kColMark) = kMarkWrite;
  const int16_t w = b.core.st.par(6, kColW);
  // The frame on the wire now ends first.
  finish_exchange(b.core);
  const std::size_t first = b.frames();
  ASSERT_TRUE(b.run_until([&] { return b.frames() >= first + 3; }, 5));
  EXPECT_EQ(b.frame(first).substr(0, 4), "S 06");
  EXPECT_EQ(b.frame(first + 1), params(6));
  ASSERT_TRUE(b.run_until([&] { return b.core.st.par(6, kColMark) == kMarkRead; }, 2));
  EXPECT_EQ(b.core.link.writes[6].result, WriteResult::Verified);
  EXPECT_EQ(bus->channel(6).params[kColW], w);
}

// Module 5 answers only after its time-out: once while the gap runs (its bytes
// are on the line when the next frame would go out), once inside module 1's
// reply window, ahead of module 1's own answer. Neither is taken: module 1's
// channels never show module 5's values, nor module 5's the late ones.
TEST(LinePace, ALateReplyIsRefusedAndNeverShownInAnotherChannel) {
  constexpr int kLateX = 999, kOwnX = 111;
  int pv5_asked = 0;
  bool late_pending = false;
  LinePacedBus::Responder respond = [&](MemoryPort& port, const std::string& bytes, double last_byte) {
    const double reply = kCharTime * 70;
    if (bytes == pv(5)) {
      ++pv5_asked;
      // First time: after the time-out, within the gap. Later: held for the next frame.
      if (pv5_asked == 1) port.deliver(process_frame(5, kLateX), last_byte + 0.55 + 0.005);
      else late_pending = true;
      return;
    }
    if (bytes == pv(1)) {
      double own = last_byte + 0.020;
      if (late_pending) {
        port.deliver(process_frame(5, kLateX), last_byte + 0.005 + reply);
        own += reply + 0.010;
        late_pending = false;
      }
      port.deliver(process_frame(1, kOwnX), own + reply);
    }
  };
  PaceSettings pace = LinePacedBus::line_pace();
  pace.gap = 0.050;
  LinePacedBus b(8, respond, pace);
  for (int ch = 1; ch <= 8; ++ch) b.core.st.par(ch, kColG4) = 1;  // channels with a parameter set take values
  pace.param_every = 1000;
  b.core.link.pace.param_every = 1000;
  b.run(11);  // past the first sweep, whose parameter requests find no answer
  ASSERT_GE(pv5_asked, 3);
  for (int ch = 1; ch <= 8; ++ch) EXPECT_NE(b.core.st.par(ch, kColX), kLateX) << ch;
  const ChannelTraffic& five = b.core.link.traffic.channel[5];
  EXPECT_EQ(five.accepted, 0u);
  EXPECT_GT(five.rejected[static_cast<std::size_t>(Rejection::not_requested)], 0u);  // found before a frame
  EXPECT_GT(b.core.link.traffic.channel[1].rejected[static_cast<std::size_t>(Rejection::not_requested)], 0u);
  // Module 1 still reads its own values when nothing late is in the way.
  EXPECT_EQ(b.core.st.par(1, kColX), kOwnX);
}

// A stray tail (the end of a reply meant for an earlier frame or another
// program) that comes in one piece with the start of the reply, the rest of
// that reply only after a pause longer than the gap, as a pseudo-terminal
// hands them over: the tail is refused, the rest of the reply is refused as
// late once the line is quiet, and the next frame's reply is its own, so the
// replies never fall out of step with their requests.
TEST(LinePace, AStrayTailBeforeAReplyPutsNoLaterReplyOutOfStep) {
  auto bus = std::make_shared<SimBus>(SimBus::Options{.channels = 8});
  bool first = true;
  LinePacedBus::Responder respond = [&](MemoryPort& port, const std::string& bytes, double last_byte) {
    std::string reply;
    double at = last_byte;
    for (const SimBus::Reply& r : bus->receive(bytes, last_byte)) {
      reply += r.bytes;
      at = r.start;
    }
    if (reply.empty()) return;
    if (first) {
      first = false;
      port.deliver("A@@@C]MsDj@@E@A@@@0FDAQ\r" + reply.substr(0, 30), at + 0.005);
      port.deliver(reply.substr(30), at + 0.005 + LinePacedBus::line_pace().gap + 0.030);
      return;
    }
    for (char c : reply) port.deliver(std::string(1, c), at += kCharTime);
  };
  LinePacedBus b(8, respond);
  std::vector<ReplyOutcome> outcomes;
  b.core.on_frame = [&](const FrameEvent& e) {
    if (!e.reply.empty()) outcomes.push_back(e.outcome);
  };
  b.run(3);
  ASSERT_GE(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[0], ReplyOutcome::Rejected);      // the tail, taken for the first frame's reply
  EXPECT_EQ(outcomes[1], ReplyOutcome::NotRequested);  // the rest of that reply, refused once the line is quiet
  for (std::size_t i = 2; i < outcomes.size(); ++i)
    EXPECT_NE(outcomes[i], ReplyOutcome::Rejected) << "reply " << i << " out of step with its request";
}

// The bus of the measured set-up: 32 channels, 20 ms from a request's last
// byte to its reply.
std::shared_ptr<SimBus> bus_of_20ms(int channels = 32) {
  SimBus::Options o;
  o.channels = channels;
  o.min_delay = o.max_delay = 0.020;
  return std::make_shared<SimBus>(o);
}

// The first time from `since` on that each channel of 1..n had process
// values and a parameter set accepted, as a run finds them (never earlier).
struct FirstReadings {
  double since = 0;
  int n = 0;
  std::array<std::optional<double>, kChannelRows> x{}, params{};

  bool note(const LinkState& link) {
    bool all = true;
    for (int ch = 1; ch <= n; ++ch) {
      const ChannelFreshness& f = link.fresh[static_cast<std::size_t>(ch)];
      if (!x[ch] && f.values && *f.values >= since) x[ch] = *f.values;
      if (!params[ch] && f.params && *f.params >= since) params[ch] = *f.params;
      all = all && x[ch] && params[ch];
    }
    return all;
  }
  // Seconds from `since` until the last channel had it.
  static double last(const std::array<std::optional<double>, kChannelRows>& first, int n, double since) {
    double latest = since;
    for (int ch = 1; ch <= n; ++ch) latest = std::max(latest, first[ch].value_or(1e9));
    return latest - since;
  }
};

// At the start and whenever the line comes back, the whole bus is read back
// to back: every channel of 32 has X within 15 s and its parameter set within
// 16 s (the line's limit: 40 exchanges of about 0.37 s). At the start each
// module's channels are asked for their parameter sets just before its
// process values (process values count only for a channel whose parameter set
// is known); a line that comes back has every module's X anew first.
TEST(LinePace, EveryChannelHasXAndItsParameterSetSoonAfterTheLineOpens) {
  enum class Opening { start, lost_and_back, silent_and_back };
  for (Opening opening : {Opening::start, Opening::lost_and_back, Opening::silent_and_back}) {
    SCOPED_TRACE(static_cast<int>(opening));
    auto mute = std::make_shared<bool>(false);
    LinePacedBus b(32, LinePacedBus::sim(bus_of_20ms(), nullptr, mute));
    double back = 0;
    b.core.observers.add([&](const LinkEvent& e) {
      if (e.kind == LinkEvent::Kind::line_back) back = b.platform.monotonic();
    });
    FirstReadings first{b.platform.monotonic(), 32};
    if (opening != Opening::start) {
      ASSERT_TRUE(b.run_until([&] { return first.note(b.core.link); }, 20));
      b.run(10);
      if (opening == Opening::lost_and_back) {
        b.port->fail_at_send = static_cast<int>(b.frames());
        ASSERT_TRUE(b.run_until([&] { return b.core.link.status == LinkStatus::lost; }, 2));
      } else {
        *mute = true;
        ASSERT_TRUE(b.run_until([&] { return b.core.link.status == LinkStatus::silent; }, 15));
        *mute = false;
      }
      ASSERT_TRUE(b.run_until([&] { return b.core.link.status == LinkStatus::ok; }, 5));
      first = FirstReadings{back, 32};
    }
    ASSERT_TRUE(b.run_until([&] { return first.note(b.core.link); }, 16));
    EXPECT_LE(FirstReadings::last(first.x, 32, first.since), 15.0);
    EXPECT_LE(FirstReadings::last(first.params, 32, first.since), 16.0);
    // Back again, the 8 modules' process values come first: about 2.9 s.
    if (opening != Opening::start) {
      EXPECT_LE(FirstReadings::last(first.x, 32, first.since), 3.0);
    }
  }
}

// The first sweep's order, one try each: a channel that does not answer is
// asked once and holds up nothing; then the regular rotation.
TEST(LinePace, TheFirstSweepAsksEachOnceThenTheRotationFollows) {
  auto bus = bus_of_20ms(8);
  bus->set_fault(6, SimFault::Silent);
  LinePacedBus b(8, LinePacedBus::sim(bus));
  ASSERT_TRUE(b.run_until([&] { return b.frames() >= 16; }, 10));
  const std::vector<std::string> expected{params(1), params(2), params(3), params(4), pv(1),     params(5),
                                          params(6), params(7), params(8), pv(5),     pv(1),     pv(5),
                                          pv(1),     params(1), pv(5),     pv(1)};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(b.frame(i), expected[i]) << i;
  // Channel 6's silence cost one reply time-out, no more.
  EXPECT_LE(b.port->sent[9].time - b.port->sent[0].time, 9 * 0.37 + 0.55);
  for (int ch = 1; ch <= 8; ++ch) EXPECT_EQ(b.core.link.fresh[ch].values.has_value(), ch != 6) << ch;
}

// A reading a client asks for while the first sweep runs comes next: the
// channel's parameter set, then its module's process values; the sweep goes
// on where it was.
TEST(LinePace, AReadingAClientAskedComesBeforeTheFirstSweep) {
  LinePacedBus b(32, LinePacedBus::sim(bus_of_20ms()));
  ASSERT_TRUE(b.run_until([&] { return b.frames() >= 3; }, 5));
  ASSERT_TRUE(ask_fresh(b.core, 30));
  ASSERT_TRUE(b.run_until([&] { return b.frames() >= 6; }, 5));
  EXPECT_EQ(b.frame(3), params(30));
  EXPECT_EQ(b.frame(4), pv(29));
  EXPECT_EQ(b.frame(5), params(4));
  EXPECT_TRUE(b.core.link.asked.empty());
}

}  // namespace
}  // namespace tempbus
