#pragma once
// The history store as a face of the gateway: its section [history], its
// option --history FILE; the store with its feed (its module,
// history/history_module.cpp) is made before every
// other face so that it hears the core first. It does not serve the bus
// alone (serve needs another face beside it).
#include <optional>
#include <string>

#include "config/face.h"
#include "history/history_options.h"

namespace tempbus {

// What [history] says; a key that is absent stays empty.
struct HistorySection {
  std::optional<std::string> file;
  std::optional<int> retention_days, max_mb;
  std::optional<double> deadband;
};

extern const FaceDescriptor kHistoryFace;

// The store's settings among the faces' (no file: no history).
const HistoryOptions& history_options(const FaceSettings& faces);
HistoryOptions& history_options(FaceSettings& faces);

}  // namespace tempbus
