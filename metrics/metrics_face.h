#pragma once
// The metrics endpoint as a face of the gateway: its section [metrics], its
// option (--metrics) and the endpoint made from them, reporting the gauges of
// the faces made before it.
#include <memory>

#include "config/face.h"
#include "metrics/metrics_options.h"
#include "metrics/metrics_server.h"

namespace tempbus {

extern const FaceDescriptor kMetricsFace;

class MetricsFace : public RunningFace {
 public:
  explicit MetricsFace(FaceMaking& making);
  MetricsServer& server() { return *server_; }

 private:
  std::unique_ptr<MetricsServer> server_;
};

// The endpoint's settings among the faces', or null when it is not asked for.
const MetricsOptions* metrics_options(const FaceSettings& faces);

}  // namespace tempbus
