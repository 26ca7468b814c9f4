// Line pace on the virtual clock: the order of frames, the next frame only
// once the reply in hand is whole and the gap has passed, a silent controller
// costing one reply time-out, writes and read-backs first, and a late reply
// refused rather than taken for another module's.
#include <gtest/gtest.h>

#include <functional>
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

  LinePacedBus(int channels, Responder respond, PaceSettings pace = line_pace()) : pacer(platform) {
    auto memory = std::make_unique<MemoryPort>(platform);
    port = memory.get();
    port->on_send = [this, respond](const std::string& bytes, double time) {
      respond(*port, bytes, time + static_cast<double>(bytes.size()) * kCharTime);
    };
    core.port = std::move(memory);
    core.pacer = &pacer;
    set_up_after_startup(core, StartupAnswers{Language::en, ComPort::com1, channels});
    core.link.pace = pace;
  }
  static PaceSettings line_pace() {
    PaceSettings p;
    p.pace = Pace::line;
    return p;
  }
  // Answers from a simulated bus, at 2400 baud.
  static Responder sim(std::shared_ptr<SimBus> bus, std::vector<double>* reply_ends = nullptr) {
    return [bus, reply_ends](MemoryPort& port, const std::string& bytes, double last_byte) {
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

TEST(LinePace, EachModuleOncePerSweepWithAParameterRequestAfterEveryN) {
  for (int every : {1, 3, 4}) {
    PaceSettings pace = LinePacedBus::line_pace();
    pace.param_every = every;
    LinePacedBus b(16, LinePacedBus::sim(make_sim_bus(16)), pace);
    b.run(20);
    ASSERT_GT(b.frames(), 40u);
    int module = 1, channel = 1, since_params = 0;
    for (std::size_t i = 0; i < b.frames(); ++i) {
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
  b.run(6);
  ASSERT_GE(pv5_asked, 3);
  for (int ch = 1; ch <= 8; ++ch) EXPECT_NE(b.core.st.par(ch, kColX), kLateX) << ch;
  const ChannelTraffic& five = b.core.link.traffic.channel[5];
  EXPECT_EQ(five.accepted, 0u);
  EXPECT_GT(five.rejected[static_cast<std::size_t>(Rejection::not_requested)], 0u);  // found before a frame
  EXPECT_GT(b.core.link.traffic.channel[1].rejected[static_cast<std::size_t>(Rejection::not_requested)], 0u);
  // Module 1 still reads its own values when nothing late is in the way.
  EXPECT_EQ(b.core.st.par(1, kColX), kOwnX);
}

}  // namespace
}  // namespace tempbus
