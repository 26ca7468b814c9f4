#include "gateway/face_registry.h"

#include "bridge/mqtt_face.h"
#include "history/history_face.h"
#include "metrics/metrics_face.h"
#include "modbus/modbus_face.h"
#include "web/web_face.h"

namespace tempbus {
namespace {

// A new face is its folder, one line here and its line in the layer table.
constexpr const FaceDescriptor* kFaces[] = {
    &kMqttFace,
    &kModbusFace,
    &kMetricsFace,
    &kWebFace,
    &kHistoryFace,
};

}  // namespace

FaceList face_registry() { return kFaces; }

ConfigRead read_config(std::string_view text, std::string_view path, bool owner_only) {
  return read_config(text, path, owner_only, face_registry());
}

ConfigRead load_config(const std::string& path) { return load_config(path, face_registry()); }

}  // namespace tempbus
