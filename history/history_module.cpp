// The running part of the history face, the module tempbus-face-history.so:
// the store and its feed made from the face's settings, and the store's
// reader for the history and journal jobs.
#include "history/history_module.h"

#include <memory>

#include "history/history_feed.h"
#include "history/history_read.h"
#include "history/history_store.h"

namespace tempbus {
namespace {

// The store and what it hears of the core; the feed stops observing before
// the store goes.
struct RunningHistory : RunningFace {
  RunningHistory(FaceMaking& m, const HistoryOptions& o)
      : core(m.core), store(o, epoch_ms(m.clock.wall())), feed(m.core, store, m.clock, o.deadband, m.log) {
    core.journal.keeping = [this] {
      const HistoryStatus s = store.status();
      using K = JournalKeeping::State;
      return JournalKeeping{s.state == HistoryStatus::State::ok ? K::kept : s.state == HistoryStatus::State::failed ? K::failed : K::off,
                            s.file, s.reason};
    };
    // The sets an earlier run left without an end: each face tells its own.
    std::vector<AbandonedSet> left;
    for (const JournalEntry& e : store.abandoned()) {
      const std::optional<SetOrigin> origin = origin_of(e.origin);
      if (origin) left.push_back(AbandonedSet{*origin, e.who, e.set_id, e.channel, e.code, e.value});
    }
    core.sets.found_abandoned(std::move(left));
  }
  ~RunningHistory() override { core.journal.keeping = nullptr; }
  // Whether the readings and the journal are being kept, for the metrics.
  std::vector<FaceGauge> gauges() override {
    return {FaceGauge{"tempbus_history_up", "1 while the history store keeps the readings and the journal.",
                      [this] { return store.status().state == HistoryStatus::State::ok ? 1.0 : 0.0; }}};
  }
  Core& core;
  HistoryStore store;
  HistoryFeed feed;
};

std::unique_ptr<RunningFace> make(FaceMaking& m) {
  return std::make_unique<RunningHistory>(m, std::any_cast<const HistoryOptions&>(m.settings));
}

const HistoryReading kReading{
    .readings = [](const std::string& path, const HistoryQuery& q,
                   const std::function<void(const ReadingRow&, const std::string&)>& row) {
      HistoryReader(path).readings(q, row);
    },
    .journal = [](const std::string& path, const HistoryQuery& q, const std::function<void(const JournalEntry&)>& entry) {
      HistoryReader(path).journal(q, entry);
    },
};

}  // namespace

extern "C" const FaceModule tempbus_face_history{
    .name = "history", .version = TEMPBUS_VERSION, .make = make, .prepare = nullptr, .parts = &kReading};

}  // namespace tempbus
