#pragma once
// The gateway's figures in the Prometheus text exposition format. The value
// metrics of a channel carry only `bus` and `channel`; its name and unit are
// on one `tempbus_channel_info` per channel, so a rename or a new unit never
// starts a new series and arithmetic between value metrics needs no
// `ignoring()`. No sample for a value never read; the link's traffic per bus
// and per channel and the sets by origin and outcome as counters; the line's
// state one-hot; the standard process_* figures.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/channel_report.h"
#include "link/link_state.h"
#include "link/set_service.h"
#include "platform/posix/process_stats.h"

namespace tempbus {

struct MetricsSnapshot {
  std::string bus;
  std::string version;
  std::vector<ChannelReport> channels;  // the channels published
  LinkTraffic traffic;
  LinkStatus line = LinkStatus::ok;
  // The other faces' gauges, each one family of one sample.
  struct Gauge {
    std::string name;
    std::string help;
    double value = 0;
  };
  std::vector<Gauge> gauges;
  SetCounts sets;
  bool journal = false;  // a journal is kept (or was, until it failed)
  uint64_t journal_writes = 0, journal_alarms = 0;  // the journal's entries taken, by kind
  ProcessStats process;
};

std::string render_metrics(const MetricsSnapshot& s);

// The exposition kept from one scrape to the next: the channels' values and
// the link's counts are rendered again only when what they are made of
// changed since the scrape before (the channels' reports, their ages left
// out; the replies counted; the sets by origin and end); the ages, the
// line, the other faces' gauges and the process's figures at every scrape. The text is the one
// render_metrics gives of the same snapshot.
class Exposition {
 public:
  // The text of `s` into `out`, cleared first, its capacity kept.
  void render(const MetricsSnapshot& s, std::string& out);

 private:
  bool values_ = false;  // values_text_ holds the values of channels_
  std::string bus_;
  std::vector<ChannelReport> channels_;  // their ages are not weighed
  std::string values_text_;
  bool traffic_ = false;  // traffic_text_ holds the counts of counts_
  LinkTraffic counts_;
  std::string traffic_text_;
  bool sets_ = false;  // sets_text_ holds the counts of sets_counts_
  SetCounts sets_counts_;
  std::string sets_text_;
};

// A label value as the format writes it: backslash, quote and newline escaped.
std::string label_value(std::string_view text);

}  // namespace tempbus
