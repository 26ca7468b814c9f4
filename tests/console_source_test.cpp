// A wait source beside the console (the broker's socket): its due work runs
// at the console's waits, what arrives on it is read never while a frame keys
// the line, and a change it makes to the table then is written as an
// operator's edit is.
#include <gtest/gtest.h>

#include "platform/wait_source.h"
#include "state/edit.h"
#include "tests/support/scenario.h"
#include "tests/support/sim_attach.h"

namespace tempbus {
namespace {

struct TableSource : WaitSource {
  explicit TableSource(Scenario& s) : s(s) {}
  int fd() const override { return 0; }  // the fake's sockets are always ready
  bool wants_write() const override { return false; }
  double next_due() const override { return 1e12; }
  void service() override { ++services; }
  void on_ready(bool, bool) override {
    ++reads;
    if (s.port().rts) ++while_transmitting;
    // A set from the network, once the channel's parameter set is in.
    if (!stored && has_parameter_set(s.st().par, 2)) {
      store_edit(s.st().par, 2, kColW, 345);
      stored = true;
    }
  }
  Scenario& s;
  int services = 0;
  int reads = 0;
  int while_transmitting = 0;
  bool stored = false;
};

TEST(ConsoleSource, ServedAtTheWaitsOutsideTheLinksHoldAndItsEditIsWritten) {
  Scenario s(ScenarioOptions{.attach_bus = sim_bus_attacher(make_sim_bus(8))});
  s.start_up('e', '1', "8");
  TableSource source(s);
  s.program().con.attach(&source);
  s.fkey(1);
  s.run(30);
  EXPECT_GT(source.services, 30);  // at every wake of the console, at least once a second
  EXPECT_GT(source.reads, 30);
  ASSERT_TRUE(source.stored);
  EXPECT_EQ(source.while_transmitting, 0);
  EXPECT_EQ(s.st().par(2, kColW), 345);
  EXPECT_EQ(s.st().par(2, kColMark), kMarkRead);
  EXPECT_EQ(s.program().link.writes[2].result, WriteResult::Verified);
  s.program().con.attach(nullptr);
}

}  // namespace
}  // namespace tempbus
