// The program's one poll() over registered sources, on real sockets: a source
// registers another from its own readiness, a peer that hangs up is removed
// by its source, and the time-out of an idle wait holds.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>

#include "platform/fd_wait.h"
#include "platform/unique_fd.h"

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
  SourceSet set;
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

}  // namespace
}  // namespace tempbus
