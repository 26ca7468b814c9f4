#pragma once
// The network faces of one bus beside (or instead of) the MQTT bridge, made
// from the registry (gateway/face_registry): each face that its settings ask
// for, in the registry's order. Each registers its own sources in the
// program's loop (serve's or the console's EventLoop): a server's listener
// and each client while it is connected, the metrics endpoint's descriptor,
// and the bridge's socket, so the loop sleeps on every descriptor directly
// until the earliest deadline of any. Their sets go through the core's set
// service (Core::sets), which holds one taken while the line is keyed until
// RTS is down: no face is kept unread for it.
#include <functional>
#include <memory>
#include <span>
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
  FaceLineFor line_for;   // the line for the port the bus is on
  bool port_chosen_later = false;  // beside the console: the port is opened by its start-up dialogue
  FaceList faces;         // the faces to make; empty: the registry's
  // Running parts taken before face_module's (gateway/face_modules), by name:
  // a test's own.
  std::span<const FaceModule* const> modules;
};

class Faces {
 public:
  using LogSink = std::function<void(const std::string&)>;
  // Listens on every address asked for and registers every face in `loop`;
  // throws OperationError when an address cannot be had. The loop and the
  // core must outlive the faces, which leave the loop when destroyed.
  Faces(EventLoop& loop, Core& core, Clock& clock, const FacesSetup& setup, LogSink log);
  ~Faces();
  Faces(const Faces&) = delete;
  Faces& operator=(const Faces&) = delete;

  // Each face's first work, once all are made (the bridge's first
  // connection attempt); and each face's goodbye before the program ends.
  void start();
  void stop();

  // The running face of that name, or null.
  RunningFace* face(std::string_view name);

 private:
  EventLoop& loop_;
  // In the order made; taken down in the reverse, since a face may read the
  // gauges of those before it.
  std::vector<std::pair<std::string, std::unique_ptr<RunningFace>>> made_;
};

}  // namespace tempbus
