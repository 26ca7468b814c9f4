#pragma once
// Per-channel counts of the poll cycle's traffic, kept by whoever drives the
// link and read by the bridge for its `stats` topic.
#include <array>
#include <cstdint>

#include "state/state.h"

namespace tempbus {

struct ChannelStats {
  uint64_t requests = 0;  // requests sent to the channel
  uint64_t accepted = 0;  // replies taken into the table
  uint64_t rejected = 0;  // replies that failed validation
  uint64_t silent = 0;    // requests that got no reply in time
};

struct BusStats {
  std::array<ChannelStats, kChannelRows> channel{};
};

}  // namespace tempbus
