/*
 * Gathers bus, version and gauges from `making` and creates a MetricsServer with them and the
 * face's settings, which must hold a MetricsOptions or any_cast throws.
 */
#include "metrics/metrics_module.h"

#include <utility>

namespace tempbus {

MetricsFace::MetricsFace(FaceMaking& making) {
  MetricsFacts facts;
  facts.bus = making.bus;
  facts.version = making.version;
  facts.gauges = making.gauges;
  server_ = std::make_unique<MetricsServer>(making.core, making.clock, std::any_cast<const MetricsOptions&>(making.settings),
                                            std::move(facts), making.log, making.loop);
}

namespace {

std::unique_ptr<RunningFace> make(FaceMaking& making) { return std::make_unique<MetricsFace>(making); }

}  // namespace

// C linkage keeps the symbol's name plain for lookup in the shared object.
extern "C" const FaceModule tempbus_face_metrics{.name = "metrics", .version = TEMPBUS_VERSION, .make = make};

}  // namespace tempbus
