#include "gateway/faces.h"

#include "bridge/mqtt_face.h"
#include "gateway/face_registry.h"

namespace tempbus {

Faces::Faces(SourceSet& loop, Core& core, Clock& clock, const FacesSetup& setup, LogSink log, WaitSource* bridge,
             RunningFace* bridge_face)
    : loop_(loop), bridge_face_(bridge_face) {
  if (bridge != nullptr) {
    bridge_ = bridge;
    loop_.add(*bridge_);
  }
  std::vector<FaceGauge> gauges;
  if (bridge_face_) gauges = bridge_face_->gauges();
  // When a face cannot listen, the faces made before it leave the loop as
  // they are destroyed; the bridge's entry is taken out here.
  // The history hears the core first, so that it has every set a face stores.
  if (setup.history) {
    history_ = std::make_unique<HistoryStore>(*setup.history, epoch_ms(clock.wall()));
    history_feed_ = std::make_unique<HistoryFeed>(core, *history_, clock, setup.history->deadband, log);
  }
  try {
    for (const FaceDescriptor* d : face_registry()) {
      if (!d->make || !d->runs || !d->runs(setup.settings)) continue;
      static const std::any none;
      const auto settings = setup.settings.find(d->name);
      FaceMaking making{core, loop_, clock, log, settings == setup.settings.end() ? none : settings->second,
                        setup.bus, setup.version, gauges};
      made_.emplace_back(std::string(d->name), d->make(making));
      for (FaceGauge& g : made_.back().second->gauges()) gauges.push_back(std::move(g));
    }
  } catch (...) {
    while (!made_.empty()) made_.pop_back();
    if (bridge_) loop_.remove(*bridge_);
    throw;
  }
}

Faces::~Faces() {
  while (!made_.empty()) made_.pop_back();
  if (bridge_) loop_.remove(*bridge_);
}

RunningFace* Faces::face(std::string_view name) {
  if (bridge_face_ && name == kMqttFace.name) return bridge_face_;
  for (auto& [n, f] : made_)
    if (n == name) return f.get();
  return nullptr;
}

}  // namespace tempbus
