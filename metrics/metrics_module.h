#pragma once
// The running part of the metrics face, the module tempbus-face-metrics.so:
// the endpoint made from the face's settings.
#include <memory>

#include "config/face.h"
#include "metrics/metrics_server.h"

namespace tempbus {

class MetricsFace : public RunningFace {
 public:
  explicit MetricsFace(FaceMaking& making);
  MetricsServer& server() { return *server_; }

 private:
  std::unique_ptr<MetricsServer> server_;
};

extern "C" const FaceModule tempbus_face_metrics;

}  // namespace tempbus
