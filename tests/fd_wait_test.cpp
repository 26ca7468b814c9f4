// The program's one poll() over registered sources, on real sockets: a source
// registers another from its own readiness, a peer that hangs up is removed
// by its source, the time-out of an idle wait holds, a descriptor closed under
// its source is told to it, and a wait that cannot be made is an error.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>

#include "platform/posix/fd_wait.h"
#include "platform/posix/unique_fd.h"

namespace tempbus {
namespace {

struct Pair {
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) throw std::runtime_error("socketpair");
    ours.reset(fds[0]);
    peer.reset(fds[1]);
  }
  UniqueFd ours, peer;
};

struct SocketSource : WaitSource {
  explicit SocketSource(int fd) : fd_(fd) {}
  int fd() const override { return fd_; }
  bool wants_write() const override { return false; }
  double next_due() const override { return kNever; }
  void service() override {}
  void on_ready(bool readable, bool) override {
    if (!readable) return;
    char buf[16];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) bytes += static_cast<int>(n);
    else if (n == 0) ++hangups;
    if (then) then(n);
  }
  int fd_;
  int bytes = 0;
  int hangups = 0;
  std::function<void(ssize_t)> then;
};

TEST(FdWait, SourcesJoinAndLeaveTheOnePollWhileItRuns) {
  Pair a, b, c;
  SocketSource first(a.ours.get()), second(b.ours.get()), third(c.ours.get());
  EventLoop set;
  first.then = [&](ssize_t) {
    set.add(second);  // a listener registering its clients
    set.add(third);
  };
  second.then = [&](ssize_t n) {
    if (n == 0) set.remove(second);
  };
  set.add(first);
  for (const Pair* p : {&a, &b, &c}) ASSERT_EQ(::write(p->peer.get(), "x", 1), 1);
  for (int i = 0; i < 10 && (second.bytes == 0 || third.bytes == 0); ++i) wait_on(&set, 1.0);
  EXPECT_EQ(first.bytes, 1);
  EXPECT_EQ(second.bytes, 1);
  EXPECT_EQ(third.bytes, 1);

  b.peer.reset();  // the second client hangs up
  for (int i = 0; i < 10 && set.contains(second); ++i) wait_on(&set, 1.0);
  EXPECT_FALSE(set.contains(second));
  EXPECT_EQ(second.hangups, 1);
  wait_on(&set, 0.01);
  EXPECT_EQ(second.hangups, 1) << "told nothing more once removed";

  // Nothing ready: the wait lasts its time and reports nothing.
  const auto t0 = std::chrono::steady_clock::now();
  const WaitResult idle = wait_on(&set, 0.05);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_FALSE(idle.source);
  EXPECT_GE(took, 0.045);
  EXPECT_LT(took, 1.0);
}


double seconds_of(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A source whose descriptor was closed under it: the poll reports it at once
// and would again at every wait. The source is told, so that its read fails
// and it leaves; the next wait then sleeps its time.
TEST(FdWait, ADescriptorClosedUnderItsSourceIsToldToIt) {
  Pair a;
  SocketSource closed(a.ours.get());
  EventLoop set;
  int told = 0;
  closed.then = [&](ssize_t n) {
    ++told;
    if (n < 0) set.remove(closed);
  };
  set.add(closed);
  a.ours.reset();  // the number stays the source's, now naming nothing
  const WaitResult r = wait_on(&set, 1.0);
  EXPECT_TRUE(r.source);
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(set.contains(closed));
  EXPECT_GE(seconds_of([&] { wait_on(&set, 0.05); }), 0.045);
}

// More descriptors than the process may have: the poll fails at once, every
// time. That must not pass for a wait that found nothing.
TEST(FdWait, AWaitThePollRefusesIsAnError) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit few = saved;
  few.rlim_cur = 2;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  bool thrown = false;
  std::string what;
  try {
    wait_on({-1, -1, -1, -1}, nullptr, 0.01);
  } catch (const WaitFailed& e) {
    thrown = true;
    what = e.what();
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(thrown);
  EXPECT_EQ(what, "the wait for input failed: invalid argument");
}

}  // namespace
}  // namespace tempbus
