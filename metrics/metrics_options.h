#pragma once
// Where the gateway serves its metrics and health (--metrics, or a
// configuration file).
#include "platform/listen_address.h"

namespace tempbus {

struct MetricsOptions {
  ListenAddress listen{"127.0.0.1", 9469};
  unsigned connection_timeout = 10;  // seconds an HTTP client may stay idle
  unsigned max_connections = 16;
  bool operator==(const MetricsOptions&) const = default;
};

}  // namespace tempbus
