// A wait source beside the console (the broker's socket): its due work runs
// at the console's waits, what arrives on it is read never while a frame keys
// the line, and a change it makes to the table then is written as an
// operator's edit is.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/posix_file_system.h"
#include "platform/wait_source.h"
#include "shell/menu.h"
#include "state/edit.h"
#include "tests/support/scenario.h"
#include "tests/support/sim_attach.h"
#include "tests/support/temp_dir.h"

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
  s.program().con.sources().add(source);
  s.fkey(1);
  s.run(30);
  EXPECT_GT(source.services, 30);  // at every wake of the console, at least once a second
  EXPECT_GT(source.reads, 30);
  ASSERT_TRUE(source.stored);
  EXPECT_EQ(source.while_transmitting, 0);
  EXPECT_EQ(s.st().par(2, kColW), 345);
  EXPECT_EQ(s.st().par(2, kColMark), kMarkRead);
  EXPECT_EQ(s.program().core.link.writes[2].result, WriteResult::Verified);
  s.program().con.sources().remove(source);
}

// A network source of the fake platform (its socket is always ready): counts
// what it is handed and may act on it (register or remove sources).
struct NetSource : WaitSource {
  int fd() const override { return 0; }
  bool wants_write() const override { return false; }
  double next_due() const override { return kNever; }
  void service() override {}
  void on_ready(bool, bool) override {
    ++reads;
    if (act) act(reads);
  }
  int reads = 0;
  std::function<void(int)> act;
};

// A timer: no descriptor, due every `period`.
struct TimerSource : WaitSource {
  TimerSource(Scenario& scenario, double every)
      : s(scenario), period(every), due(scenario.platform().now() + every) {}
  int fd() const override { return -1; }
  bool wants_write() const override { return false; }
  double next_due() const override { return due; }
  void on_ready(bool, bool) override {}
  void service() override {
    if (s.platform().now() < due) return;
    ++fired;
    due += period;
  }
  Scenario& s;
  double period;
  double due;
  int fired = 0;
};

std::vector<double> send_times(Scenario& s) {
  std::vector<double> t;
  for (const MemoryPort::Sent& f : s.port().sent) t.push_back(f.time);
  return t;
}

// While the console runs, the broker's source registers a listener, the
// listener a client and a timer, and the client later hangs up and removes
// itself: each is served while registered, none after, and the bus is polled
// at exactly the times it is polled without them.
TEST(ConsoleSource, SourcesRegisteredWhileTheConsoleRunsAreServedAndTheTicksKeepTheirTimes) {
  auto started = [] {
    ScenarioOptions options;
    options.attach_bus = sim_bus_attacher(make_sim_bus(8));
    auto s = std::make_unique<Scenario>(options);
    s->start_up('e', '1', "8");
    s->fkey(1);
    return s;
  };
  auto plain = started();
  plain->run(20);

  auto s = started();
  EventLoop& sources = s->program().con.sources();
  NetSource broker, listener, client;
  TimerSource timer(*s, 0.25);
  int client_reads_at_hangup = 0;
  broker.act = [&](int reads) {
    if (reads == 5) sources.add(listener);
  };
  listener.act = [&](int reads) {
    if (reads != 1) return;
    sources.add(client);
    sources.add(timer);
  };
  client.act = [&](int reads) {
    if (reads < 20) return;
    client_reads_at_hangup = reads;
    sources.remove(client);
  };
  sources.add(broker);
  s->run(20);

  EXPECT_GT(broker.reads, 5);
  EXPECT_GT(listener.reads, 1);
  EXPECT_EQ(client.reads, 20) << "served until it hung up, never after";
  EXPECT_EQ(client_reads_at_hangup, 20);
  EXPECT_GT(timer.fired, 40);  // about four a second for most of the 20 s
  EXPECT_EQ(sources.size(), 4u);  // the three and the console's line
  ASSERT_GT(send_times(*plain).size(), 30u);
  EXPECT_EQ(send_times(*s), send_times(*plain));
  for (WaitSource* w : std::initializer_list<WaitSource*>{&broker, &listener, &timer}) sources.remove(*w);
}

// A network client that asks every quarter of a second (a Modbus client
// polling): the times it was read.
struct PollingClient : WaitSource {
  explicit PollingClient(Scenario& scenario) : s(scenario) {}
  int fd() const override { return 0; }
  bool wants_write() const override { return false; }
  double next_due() const override { return (reads.empty() ? s.platform().now() : reads.back()) + 0.25; }
  void service() override {}
  void on_ready(bool, bool) override { reads.push_back(s.platform().now()); }
  // The longest time from `from` to `to` in which it was not read.
  double longest_gap(double from, double to) const {
    double gap = 0, last = from;
    for (double t : reads) {
      if (t < from || t > to) continue;
      gap = std::max(gap, t - last);
      last = t;
    }
    return std::max(gap, to - last);
  }
  Scenario& s;
  std::vector<double> reads;
};

// The file dialogues and the stop banner wait for typing, scan the bus, write
// and read a file and pause: a client beside the console is read all along,
// never left unread for longer than its poll and a frame's hold.
TEST(ConsoleSource, ServedThroughTheFileDialoguesTheBusScanAndTheStopBanner) {
  TempDir dir;
  PosixFileSystem files;
  ScenarioOptions options;
  options.attach_bus = sim_bus_attacher(make_sim_bus(8));
  options.files = &files;
  Scenario s(options);
  s.start_up('e', '1', "8");
  PollingClient client(s);
  s.program().con.sources().add(client);
  struct Leave {
    EventLoop& set;
    WaitSource& source;
    ~Leave() { set.remove(source); }
  } leave{s.program().con.sources(), client};
  s.run(2);
  auto prompt = [&](std::string_view text) {
    return s.run_until([&] {
      for (int r = 1; r <= 24; ++r)
        if (s.row(r).find(text) != std::string::npos) return true;
      return false;
    }, 120);
  };
  const std::string plant = dir / "plant";
  const double from = s.platform().now();

  // F7: the question, the bus scan, the file name typed slowly, the 32 lines.
  s.fkey(7);
  ASSERT_TRUE(prompt("(y/n)"));
  s.run(3);
  s.type("y");
  s.enter();
  ASSERT_TRUE(prompt("read parameters of all controllers"));
  const double scan = s.platform().now();
  ASSERT_TRUE(prompt("type path/filename"));
  EXPECT_GT(s.platform().now() - scan, 3 * 24 * 0.5);  // channels 9..32 stay silent
  s.run(10);
  s.type(plant);
  s.enter();
  ASSERT_TRUE(prompt("S E L E C T"));
  ASSERT_EQ(dir.entries(), std::vector<std::string>{"plant.par"});
  const double saved = s.platform().now();
  EXPECT_LT(client.longest_gap(from, saved), 0.5) << "during F7";

  // F6: the question, the file name and the transmit question, the 8 lines.
  s.fkey(6);
  ASSERT_TRUE(prompt("(y/n)"));
  s.type("y");
  s.enter();
  ASSERT_TRUE(prompt("type path/filename"));
  s.run(10);
  s.type(plant);
  s.enter();
  ASSERT_TRUE(prompt("transmit parameters"));
  s.run(5);
  s.type("n");
  s.enter();
  ASSERT_TRUE(prompt("reading channel"));
  ASSERT_TRUE(prompt("S E L E C T"));
  EXPECT_EQ(menu(s.program()).notice, "");
  const double stop = s.platform().now();
  EXPECT_LT(client.longest_gap(saved, stop), 0.5) << "during F6";

  // F10: the banner's second.
  s.fkey(10);
  ASSERT_TRUE(s.run_until([&] { return s.finished(); }, 3));
  EXPECT_LT(client.longest_gap(stop, stop + 1), 0.5) << "during F10";
}

}  // namespace
}  // namespace tempbus
