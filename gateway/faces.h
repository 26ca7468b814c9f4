#pragma once
// The network faces of one bus beside (or instead of) the MQTT bridge, made
// from the registry (gateway/face_registry): each face that its settings ask
// for, in the registry's order. Each registers its own sources in the
// program's loop (serve's or the console's SourceSet): a server's listener
// and each client while it is connected, the metrics endpoint's descriptor,
// and the bridge's socket, so the loop sleeps on every descriptor directly
// until the earliest deadline of any.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/face.h"
#include "link/core.h"
#include "platform/clock.h"
#include "platform/wait_source.h"

namespace tempbus {

struct FacesSetup {
  FaceSettings settings;  // each face's, by name; a face runs as its descriptor's `runs` says
  std::string bus;        // the bus's name in the metrics' labels
  std::string version;    // the gateway's version, reported by the faces
};

class Faces {
 public:
  using LogSink = std::function<void(const std::string&)>;
  // Listens on every address asked for and registers every face in `loop`;
  // throws OperationError when an address cannot be had. `bridge` (may be
  // null) is the MQTT bridge's source, made by the gateway, and `bridge_face`
  // the bridge as a running face (its gauge, its reload). The loop, the core
  // and the bridge must outlive the faces, which leave the loop when
  // destroyed.
  Faces(SourceSet& loop, Core& core, Clock& clock, const FacesSetup& setup, LogSink log, WaitSource* bridge,
        RunningFace* bridge_face);
  ~Faces();
  Faces(const Faces&) = delete;
  Faces& operator=(const Faces&) = delete;

  // While the line is keyed, sets from the network wait: the bridge's socket
  // is not watched (its due work still runs), and a face that stores waits
  // to store (FaceMaking::may_store); reads and scrapes are answered meanwhile.
  void set_line_busy(bool busy) { busy_ = busy; }

  // The running face of that name (the bridge's too), or null.
  RunningFace* face(std::string_view name);

 private:
  // The bridge as the loop sees it: its socket, unwatched while the line is busy.
  struct QuietWhileBusy : WaitSource {
    QuietWhileBusy(WaitSource& s, const bool& b) : inner(s), busy(b) {}
    int fd() const override { return busy ? -1 : inner.fd(); }
    bool wants_write() const override { return inner.wants_write(); }
    void on_ready(bool readable, bool writable) override { inner.on_ready(readable, writable); }
    void service() override { inner.service(); }
    double next_due() const override { return inner.next_due(); }
    WaitSource& inner;
    const bool& busy;
  };

  SourceSet& loop_;
  bool busy_ = false;
  std::unique_ptr<QuietWhileBusy> bridge_;
  RunningFace* bridge_face_ = nullptr;
  // In the order made; taken down in the reverse, since a face may read the
  // gauges of those before it.
  std::vector<std::pair<std::string, std::unique_ptr<RunningFace>>> made_;
};

}  // namespace tempbus
