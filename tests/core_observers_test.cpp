// The link's observers: added and removed by the handle add() gives, also
// from inside a notification, without leaving anything behind.
#include <gtest/gtest.h>

#include <vector>

#include "link/core.h"

namespace tempbus {
namespace {

const LinkEvent kEvent{LinkEvent::Kind::reply_accepted, 3};

TEST(LinkObservers, RemovedListenersLeaveNothingBehind) {
  Core core;
  std::vector<int> heard;
  for (int round = 0; round < 100; ++round) {
    const LinkObservers::Id id = core.observers.add([&](const LinkEvent& e) { heard.push_back(e.channel); });
    core.notify(kEvent);
    core.observers.remove(id);
  }
  EXPECT_EQ(core.observers.size(), 0u);
  EXPECT_EQ(heard.size(), 100u);
  core.notify(kEvent);
  EXPECT_EQ(heard.size(), 100u);
  core.observers.remove(LinkObservers::Id{});  // no handle: nothing happens
}

// A listener that adds others while it is told (many, so the list grows past
// its capacity), one that removes a later one, and one that removes itself.
TEST(LinkObservers, ChangesDuringANotificationTakeEffectFromTheNextOne) {
  Core core;
  std::vector<char> told;
  LinkObservers::Id later{};
  LinkObservers::Id self{};
  int added = 0;
  core.observers.add([&](const LinkEvent&) {
    told.push_back('a');
    if (added > 0) return;
    for (; added < 64; ++added) core.observers.add([&](const LinkEvent&) { told.push_back('n'); });
  });
  core.observers.add([&](const LinkEvent&) {
    told.push_back('r');
    core.observers.remove(later);
  });
  self = core.observers.add([&](const LinkEvent&) {
    told.push_back('s');
    core.observers.remove(self);
  });
  later = core.observers.add([&](const LinkEvent&) { told.push_back('l'); });

  core.notify(kEvent);
  EXPECT_EQ(std::string(told.begin(), told.end()), "ars");  // the removed later one is not told
  told.clear();
  core.notify(kEvent);
  EXPECT_EQ(std::string(told.begin(), told.end()), "ar" + std::string(64, 'n'));
  EXPECT_EQ(core.observers.size(), 66u);
}

}  // namespace
}  // namespace tempbus
