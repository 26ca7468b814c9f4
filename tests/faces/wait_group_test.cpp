// The group of network faces as the one source of the wait: a face's
// descriptors are watched as it names them, also when a descriptor is closed
// and its number given to a new one between two calls, and a face that stores
// is not watched while the group is quiet.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/wait_group.h"

namespace tempbus {
namespace {

struct PipeFace : LoopSource {
  PipeFace() { reopen(); }
  ~PipeFace() override {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void reopen() {
    if (fds[0] >= 0) {
      ::close(fds[0]);
      ::close(fds[1]);
    }
    ASSERT_EQ(::pipe(fds), 0);
  }
  void watches(std::vector<Watch>& out) const override { out.push_back(Watch{fds[0], true, false}); }
  void on_ready(int fd, bool readable, bool) override {
    if (fd == fds[0] && readable) {
      char b[16];
      ready += static_cast<int>(::read(fd, b, sizeof b) > 0);
    }
  }
  void service() override {}
  double next_due() const override { return 1e9; }
  int fds[2] = {-1, -1};
  int ready = 0;
};

bool group_readable(WaitGroup& g) {
  pollfd p{g.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

TEST(WaitGroup, FollowsTheDescriptorsItsFacesName) {
  WaitGroup group;
  PipeFace face;
  group.add(face, true);
  EXPECT_FALSE(group_readable(group));
  ASSERT_EQ(::write(face.fds[1], "x", 1), 1);
  ASSERT_TRUE(group_readable(group));
  group.on_ready(true, false);
  EXPECT_EQ(face.ready, 1);

  // Closed and opened again between two calls: the same numbers, a new pipe.
  const int before = face.fds[0];
  face.reopen();
  ASSERT_EQ(face.fds[0], before);
  group.service();
  ASSERT_EQ(::write(face.fds[1], "y", 1), 1);
  ASSERT_TRUE(group_readable(group));
  group.on_ready(true, false);
  EXPECT_EQ(face.ready, 2);

  // Quiet: the face that stores waits with its data unread.
  group.set_quiet(true);
  ASSERT_EQ(::write(face.fds[1], "z", 1), 1);
  EXPECT_FALSE(group_readable(group));
  group.set_quiet(false);
  ASSERT_TRUE(group_readable(group));
  group.on_ready(true, false);
  EXPECT_EQ(face.ready, 3);
}

}  // namespace
}  // namespace tempbus
