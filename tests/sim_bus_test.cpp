// The simulated bus answers the protocol as the link expects it.
#include <gtest/gtest.h>

#include <string>

#include "link/frames.h"
#include "sim/bus.h"

namespace tempbus {
namespace {

// Sends one frame and returns the concatenated replies and the first one's start.
struct Answer {
  std::string bytes;
  // Stays -1 when the bus gives no reply, because ask() sets it from the first reply while it is
  // negative.
  double start = -1;
};
// The carriage return is added here, so callers pass a frame without it. Replies are joined in
// order, so a delayed answer and a prompt one end up in one string.
Answer ask(SimBus& bus, const std::string& frame, double time) {
  Answer a;
  for (const SimBus::Reply& r : bus.receive(frame + "\r", time)) {
    if (a.start < 0) a.start = r.start;
    a.bytes += r.bytes;
  }
  return a;
}

// Validates a reply as the link does after a request for channel/module `c`.
ReplyOutcome validate(ParTable& par, const std::string& reply, int c, RequestKind kind,
                      const std::string& frame = "") {
  // A fresh link state per call keeps requests apart; what a reply changes in the parameter table
  // stays in `par` for the caller.
  LinkState link;
  link.request.kind = kind;
  // Process values are asked of a module's first channel, so channel 6 would give address 5, while
  // the other kinds address the channel itself.
  link.request.address = static_cast<int16_t>(kind == RequestKind::ProcessValues ? module_first_of(c) : c);
  link.request.channel = static_cast<int16_t>(c);
  link.request.module = static_cast<int16_t>(module_first_of(c));
  link.request.frame = frame;
  link.reply_text = reply;
  return validate_reply(par, link);
}

TEST(SimBus, AnswersRequestsWithFramesTheLinkAccepts) {
  SimBus bus;
  ParTable par;
  Answer a = ask(bus, parameter_request(6), 10.0);
  ASSERT_EQ(a.bytes.size(), 70u);
  EXPECT_GE(a.start, 10.02);
  EXPECT_LE(a.start, 10.06);
  EXPECT_EQ(validate(par, a.bytes, 6, RequestKind::Parameters), ReplyOutcome::ParameterSet);
  const SimController& c = bus.channel(6);
  EXPECT_GT(par(6, kColG4), 0);
  EXPECT_GE(par(6, kColW), 200);
  EXPECT_LE(par(6, kColW), 400);
  EXPECT_LT(par(6, kColLMinus), par(6, kColW));
  EXPECT_GT(par(6, kColLPlus), par(6, kColW));
  for (int col = 2; col <= 34; ++col) EXPECT_EQ(par(6, col), c.params[col]) << col;

  // A reply has filled channel 6 alone so far, so G4 is set by hand for the four channels before
  // the module's process values are validated.
  for (int ch = 5; ch <= 8; ++ch) par(ch, kColG4) = 1;
  a = ask(bus, process_request(5), 11.0);
  ASSERT_EQ(a.bytes.size(), 70u);
  EXPECT_EQ(validate(par, a.bytes, 5, RequestKind::ProcessValues), ReplyOutcome::ProcessValues);
  for (int ch = 5; ch <= 8; ++ch) {
    EXPECT_NEAR(par(ch, kColX), bus.channel(ch).params[kColW], 20) << ch;
    EXPECT_NEAR(par(ch, kColE8), 4 * par(ch, kColX), 4) << ch;
  }
  // Only a module's first channel answers for the module.
  EXPECT_TRUE(ask(bus, process_request(6), 12.0).bytes.empty());
}

// Reads channel 3 first, so that the frame built from the table carries the controller's own
// values with W changed to 390.
TEST(SimBus, AppliesAValidWriteAndAcknowledgesIt) {
  SimBus bus;
  ParTable par;
  ASSERT_EQ(validate(par, ask(bus, parameter_request(3), 1.0).bytes, 3, RequestKind::Parameters), ReplyOutcome::ParameterSet);
  par(3, kColAddress) = 3;
  par(3, kColW) = 390;
  const std::string frame = parameter_frame(par, 3);
  Answer ack = ask(bus, frame, 2.0);
  // The acknowledgement repeats the four characters at positions 64 to 67 of the written frame,
  // then Q and a carriage return.
  EXPECT_EQ(ack.bytes, frame.substr(64, 4) + "Q\r");
  EXPECT_EQ(validate(par, ack.bytes, 3, RequestKind::Write, frame), ReplyOutcome::Acknowledged);
  EXPECT_EQ(bus.channel(3).params[kColW], 390);
  EXPECT_EQ(bus.channel(3).params[kColAddress], 3);

  std::string bad = frame;
  bad[40] = static_cast<char>(bad[40] ^ 1);
  EXPECT_TRUE(ask(bus, bad, 3.0).bytes.empty());
  EXPECT_EQ(bus.channel(3).params[kColW], 390);
}

TEST(SimBus, ProcessValueFollowsTheSetpointAndRaisesAlarms) {
  SimBus bus;
  SimController& c = bus.channel(1);
  c.params[kColW] = 300;
  c.params[kColLMinus] = 280;
  c.params[kColLPlus] = 320;
  auto run_to = [&](double t) {
    // Moves the bus in steps of at most a minute: for 1200 that is 0, 60 and so on to 1140, then
    // 1200 itself.
    for (double at = 0; at < t; at += 60) bus.advance(at);
    bus.advance(t);
  };
  run_to(1200);
  EXPECT_NEAR(c.temperature(), 300, 3);
  // 12 covers the two alarm bits, 4 for above L+ and 8 for below L-; at about 300, between 280 and
  // 320, neither is set.
  EXPECT_EQ(c.output_bits() & 12, 0);
  EXPECT_GT(c.output(), 0);

  c.params[kColW] = 150;  // far below: the loop cools down, X stays above L+ a while
  c.params[kColLPlus] = 200;
  // Five seconds are too few to cool from about 300 to 200, so the output is off and the upper
  // alarm bit is set.
  bus.advance(1205);
  EXPECT_EQ(c.output(), 0);
  EXPECT_EQ(c.output_bits() & 4, 4);
  run_to(2400);
  EXPECT_NEAR(c.temperature(), 150, 3);
  EXPECT_EQ(c.output_bits() & 8, 8);  // now below L- = 280

  bus.set_fault(2, SimFault::Sensor);
  bus.advance(2401);
  EXPECT_EQ(bus.channel(2).sensor_bits() & 8, 8);
}

TEST(SimBus, FaultModes) {
  struct Case {
    SimFault fault;
    ReplyOutcome first;   // the reply to the request itself
    bool answered_later;  // its answer comes after the next request
  } cases[] = {
      {SimFault::Absent, ReplyOutcome::Rejected, false},
      {SimFault::Silent, ReplyOutcome::Rejected, false},
      {SimFault::Corrupt, ReplyOutcome::ChecksumFailed, false},
      {SimFault::Noisy, ReplyOutcome::Rejected, false},
      {SimFault::Late, ReplyOutcome::Rejected, true},
  };
  for (const Case& c : cases) {
    SimBus bus;
    bus.set_fault(4, c.fault);
    ParTable par;
    Answer a = ask(bus, parameter_request(4), 1.0);
    EXPECT_EQ(validate(par, a.bytes, 4, RequestKind::Parameters), c.first) << sim_fault_name(c.fault);
    Answer next = ask(bus, parameter_request(4 + 4), 2.0);
    // Channel 8 answers with its own 70 bytes; in the late case channel 4's 70 bytes come along,
    // which makes 140.
    EXPECT_EQ(next.bytes.size(), c.answered_later ? 140u : 70u) << sim_fault_name(c.fault);
  }
  // A noisy channel answers cleanly every other time.
  SimBus bus;
  bus.set_fault(4, SimFault::Noisy);
  ask(bus, parameter_request(4), 1.0);
  ParTable par;
  EXPECT_EQ(validate(par, ask(bus, parameter_request(4), 2.0).bytes, 4, RequestKind::Parameters), ReplyOutcome::ParameterSet);
}

TEST(SimBus, ChannelsBeyondTheCountAreAbsentAndSeedsRepeat) {
  SimBus::Options options;
  options.channels = 8;
  options.seed = 42;
  SimBus a(options), b(options);
  EXPECT_TRUE(ask(a, parameter_request(9), 1.0).bytes.empty());
  EXPECT_TRUE(ask(b, parameter_request(9), 1.0).bytes.empty());
  // Both buses have had the same requests at the same times, so an equal seed must give equal
  // bytes and an equal start.
  Answer ra = ask(a, process_request(5), 30.0), rb = ask(b, process_request(5), 30.0);
  EXPECT_EQ(ra.bytes, rb.bytes);
  EXPECT_EQ(ra.start, rb.start);
}

}  // namespace
}  // namespace tempbus
