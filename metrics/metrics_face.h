#pragma once
// The metrics endpoint as a face of the gateway: its section [metrics], its
// option (--metrics). The endpoint made from them, reporting the gauges of the
// faces made before it, is in the face's module (metrics/metrics_module.h).
#include "config/face.h"
#include "metrics/metrics_options.h"

namespace tempbus {

extern const FaceDescriptor kMetricsFace;

// The endpoint's settings among the faces', or null when it is not asked for.
const MetricsOptions* metrics_options(const FaceSettings& faces);

}  // namespace tempbus
