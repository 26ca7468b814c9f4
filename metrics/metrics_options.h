#pragma once
// Where the gateway serves its metrics and health (--metrics, or a
// configuration file), and how long and how many HTTP clients it serves.
#include <cstddef>

#include "platform/listen_address.h"

namespace tempbus {

struct MetricsOptions {
  ListenAddress listen{"127.0.0.1", 9469};
  // Seconds a request may take to arrive whole, from the connection's opening
  // or the answer before it; a client that trickles its request is cut then.
  double request_timeout = 5;
  unsigned connection_timeout = 10;  // seconds a client may stay idle while it is answered
  unsigned max_connections = 16;
  std::size_t request_memory = 16 * 1024;  // bytes a request's line and headers may take
  bool operator==(const MetricsOptions&) const = default;
};

}  // namespace tempbus
