#include "gateway/faces.h"

#include "gateway/face_modules.h"
#include "gateway/face_registry.h"

namespace tempbus {

Faces::Faces(EventLoop& loop, Core& core, Clock& clock, const FacesSetup& setup, LogSink log) : loop_(loop) {
  std::vector<FaceGauge> gauges;
  // A face made first (the history store) hears the core before the others,
  // so that it has every set a face stores.
  const FaceList faces = setup.faces.empty() ? face_registry() : setup.faces;
  std::vector<const FaceDescriptor*> order;
  for (const FaceDescriptor* d : faces)
    if (d->made_first) order.push_back(d);
  for (const FaceDescriptor* d : faces)
    if (!d->made_first) order.push_back(d);
  // When a face cannot listen, the faces made before it leave the loop as
  // they are destroyed.
  try {
    for (const FaceDescriptor* d : order) {
      if (!d->runs || !d->runs(setup.settings)) continue;
      const FaceModule* module = nullptr;
      for (const FaceModule* m : setup.modules)
        if (m->name == d->name) module = m;
      if (!module) module = &face_module(*d);
      static const std::any none;
      const auto settings = setup.settings.find(d->name);
      FaceMaking making{core, loop_, clock, log, settings == setup.settings.end() ? none : settings->second,
                        setup.bus, setup.version, gauges, setup.line_for, setup.port_chosen_later,
                        &setup.settings};
      made_.emplace_back(std::string(d->name), module->make(making));
      for (FaceGauge& g : made_.back().second->gauges()) gauges.push_back(std::move(g));
    }
  } catch (...) {
    while (!made_.empty()) made_.pop_back();
    throw;
  }
}

Faces::~Faces() {
  while (!made_.empty()) made_.pop_back();
}

void Faces::start() {
  for (auto& [name, face] : made_) face->start();
}

void Faces::stop() {
  for (auto& [name, face] : made_) face->stop();
}

RunningFace* Faces::face(std::string_view name) {
  for (auto& [n, f] : made_)
    if (n == name) return f.get();
  return nullptr;
}

}  // namespace tempbus
