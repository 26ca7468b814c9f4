// The loop's registry, its timers and the sources that end: readiness goes
// to a registration, never to whatever lives at a source's address later; a
// source that ends in its own call is freed after the pass; timers run in
// the order of their deadlines, once, and not when cancelled.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/fake/fake_platform.h"
#include "platform/posix/fd_wait.h"
#include "platform/posix/unique_fd.h"

namespace tempbus {
namespace {

struct Probe : WaitSource {
  explicit Probe(int fd, std::string name) : fd_(fd), name(std::move(name)) {}
  ~Probe() override {
    if (freed != nullptr) *freed = true;
  }
  int fd() const override { return fd_; }
  bool wants_write() const override { return false; }
  void on_ready(bool, bool) override {
    ++told;
    if (then) then();
  }
  void service() override {
    ++served;
    if (on_service) on_service();
  }
  double next_due() const override { return due; }
  int fd_;
  std::string name;
  int told = 0;
  int served = 0;
  double due = kNever;
  bool* freed = nullptr;
  std::function<void()> then, on_service;
};

struct Pair {
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) throw std::runtime_error("socketpair");
    ours.reset(fds[0]);
    peer.reset(fds[1]);
  }
  UniqueFd ours, peer;
};

// Readiness taken for one source, which then leaves and is destroyed, and
// another made in its place at the same address within the same pass: the
// new one is not told the old one's readiness (the registry compared
// addresses before, and told it).
TEST(EventLoop, ReadinessGoesToTheRegistrationNotToTheAddress) {
  EventLoop loop;
  alignas(Probe) unsigned char storage[sizeof(Probe)];
  auto* old = new (storage) Probe(7, "old");
  loop.add(*old);
  const std::vector<EventLoop::Watch> watches = loop.watches();
  ASSERT_EQ(watches.size(), 1u);

  loop.remove(*old);
  old->~Probe();
  auto* next = new (storage) Probe(7, "next");
  ASSERT_EQ(static_cast<void*>(next), static_cast<void*>(old));
  const EventLoop::SourceId id = loop.add(*next);
  EXPECT_NE(id, watches[0].id);

  loop.ready(watches[0].id, true, false);
  EXPECT_EQ(next->told, 0) << "the readiness was the old source's";
  loop.ready(id, true, false);
  EXPECT_EQ(next->told, 1);
  loop.remove(*next);
  next->~Probe();
}

// A source that ends in its own call (a client that hangs up) is retired:
// out of the loop at once, told nothing more, and freed only after the
// pass, from readiness in the real poll as from its due work.
TEST(EventLoop, ASourceThatEndsInItsOwnCallIsFreedAfterThePass) {
  Pair a, b;
  EventLoop loop;
  bool freed_a = false, freed_b = false, alive_in_a = false, alive_in_b = false;
  auto owned_a = std::make_unique<Probe>(a.ours.get(), "a");
  auto owned_b = std::make_unique<Probe>(-1, "b");
  Probe* pa = owned_a.get();
  Probe* pb = owned_b.get();
  pa->freed = &freed_a;
  pb->freed = &freed_b;
  pa->then = [&] {
    loop.retire(std::move(owned_a));
    alive_in_a = !freed_a && pa->name == "a";  // still whole for the rest of its call
  };
  pb->on_service = [&] {
    loop.retire(std::move(owned_b));
    alive_in_b = !freed_b && pb->name == "b";
  };
  loop.add(*pa);
  loop.add(*pb);
  ASSERT_EQ(::write(a.peer.get(), "x", 1), 1);

  const WaitResult r = wait_on(&loop, 1.0);
  EXPECT_TRUE(r.source);
  EXPECT_TRUE(alive_in_a);
  EXPECT_TRUE(freed_a) << "freed once the readiness was handed out";
  EXPECT_TRUE(loop.contains(*pb));
  EXPECT_EQ(loop.size(), 1u);

  loop.service();
  EXPECT_TRUE(alive_in_b);
  EXPECT_TRUE(freed_b);
  EXPECT_TRUE(loop.empty());
}

// Timers on the loop's clock: they run at the first pass at or after their
// deadline, earliest first, once; a cancelled one never runs, also when an
// earlier timer of the same pass cancels it; one set for now from a timer
// runs at the next pass; the loop sleeps until the earliest of timers and
// sources.
TEST(EventLoop, TimersRunOnceInTheOrderOfTheirDeadlines) {
  FakePlatform clock;
  EventLoop loop(&clock);
  Probe source(-1, "due");
  source.due = clock.now() + 5;
  loop.add(source);
  std::vector<std::string> ran;
  const double t = clock.now();
  loop.add_timer(t + 2, [&] { ran.push_back("2"); });
  EventLoop::TimerId late = 0;
  loop.add_timer(t + 1, [&] {
    ran.push_back("1");
    loop.cancel(late);
    loop.add_timer(clock.now(), [&] { ran.push_back("again"); });
  });
  late = loop.add_timer(t + 1.5, [&] { ran.push_back("cancelled"); });
  const EventLoop::TimerId never = loop.add_timer(t + 0.5, [&] { ran.push_back("never"); });
  loop.cancel(never);
  EXPECT_EQ(loop.next_due(), t + 1);
  EXPECT_EQ(loop.timers(), 3u);

  loop.service();
  EXPECT_TRUE(ran.empty());
  clock.sleep(1.6);
  loop.service();
  EXPECT_EQ(ran, (std::vector<std::string>{"1"}));
  loop.service();
  EXPECT_EQ(ran, (std::vector<std::string>{"1", "again"}));
  EXPECT_EQ(loop.next_due(), t + 2);
  clock.sleep(10);
  loop.service();
  loop.service();
  EXPECT_EQ(ran, (std::vector<std::string>{"1", "again", "2"}));
  EXPECT_EQ(loop.timers(), 0u);
  EXPECT_EQ(loop.next_due(), t + 5) << "the source's own due time";
  EXPECT_EQ(source.served, 5);
  loop.remove(source);
}

}  // namespace
}  // namespace tempbus
