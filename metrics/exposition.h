#pragma once
// The gateway's figures in the Prometheus text exposition format: one gauge
// per channel value (no sample for a value never read), the link's traffic
// and the writes as counters, and the gateway's own state.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/channel_report.h"
#include "link/link_state.h"

namespace tempbus {

struct WriteCounts {
  uint64_t verified = 0;
  uint64_t not_verified = 0;
  uint64_t refused = 0;  // refused by a face before anything was stored
};

struct MetricsSnapshot {
  std::string bus;
  std::string version;
  std::vector<ChannelReport> channels;  // the channels published
  LinkTraffic traffic;
  LinkStatus line = LinkStatus::ok;
  std::optional<bool> broker_connected;        // empty: no bridge
  std::optional<std::size_t> modbus_clients;   // empty: no Modbus server
  WriteCounts writes;
};

std::string render_metrics(const MetricsSnapshot& s);

// A label value as the format writes it: backslash, quote and newline escaped.
std::string label_value(std::string_view text);

}  // namespace tempbus
