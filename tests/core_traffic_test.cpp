// The link's own account of its traffic, as the bridge publishes it: per
// channel requests, accepted, rejected and silent, and the events that tell a
// reply taken and a write confirmed.
#include <gtest/gtest.h>

#include <map>

#include "link/core.h"
#include "link/link.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/memory_port.h"
#include "state/edit.h"
#include "tests/support/sim_attach.h"

namespace tempbus {
namespace {

struct PolledBus {
  explicit PolledBus(std::shared_ptr<SimBus> bus) : pacer(platform) {
    auto memory = std::make_unique<MemoryPort>(platform);
    connect_sim_bus(*memory, std::move(bus));
    core.port = std::move(memory);
    core.pacer = &pacer;
    set_up_after_startup(core, StartupAnswers{Language::en, ComPort::com1, 8});
    core.observers.add([this](const LinkEvent& e) { ++events[{e.kind, e.channel}]; });
  }
  void run(double seconds) {
    run_core_until(core, [] { return false; }, seconds);
  }
  int count(LinkEvent::Kind kind, int ch) { return events[{kind, ch}]; }

  FakePlatform platform;
  ClockPacer pacer;
  Core core;
  std::map<std::pair<LinkEvent::Kind, int>, int> events;
};

TEST(CoreTraffic, EveryRequestEndsAcceptedRejectedOrSilent) {
  auto bus = make_sim_bus(8);
  bus->set_fault(3, SimFault::Silent);
  bus->set_fault(6, SimFault::Corrupt);
  PolledBus b(bus);
  b.run(120);

  const LinkTraffic& s = b.core.link.traffic;
  for (int ch = 1; ch <= 8; ++ch) {
    const ChannelTraffic& c = s.channel[ch];
    // The last request may still be on the wire.
    const uint64_t ended = c.accepted + c.rejected_total() + c.silent;
    EXPECT_TRUE(c.requests == ended || c.requests == ended + 1) << "channel " << ch;
    EXPECT_GT(c.requests, 0u) << ch;  // parameter requests, and process values of a module's first
  }
  EXPECT_EQ(s.channel[1].rejected_total() + s.channel[1].silent, 0u);
  // Channel 3 never answers its parameter requests; its module's process
  // values come from channel 1's controller.
  EXPECT_GT(s.channel[3].silent, 0u);
  EXPECT_EQ(b.count(LinkEvent::Kind::reply_accepted, 3), 0);
  EXPECT_GT(s.channel[6].rejected_total(), 0u);
  EXPECT_GT(b.count(LinkEvent::Kind::reply_accepted, 1), 0);
  EXPECT_EQ(s.channel[9].requests, 0u);  // outside the bus range
}

TEST(CoreTraffic, AWriteReadBackWithItsValuesIsReportedVerified) {
  PolledBus b(make_sim_bus(8));
  b.run(20);
  ASSERT_TRUE(has_parameter_set(b.core.st.par, 2));
  store_edit(b.core.st.par, 2, kColW, 350);
  b.run(20);
  EXPECT_EQ(b.core.st.par(2, kColW), 350);
  EXPECT_EQ(b.count(LinkEvent::Kind::write_verified, 2), 1);
  EXPECT_EQ(b.count(LinkEvent::Kind::write_failed, 2), 0);
}

}  // namespace
}  // namespace tempbus
