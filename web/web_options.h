#pragma once
// Where and how the web face serves the bus: --web [ADDR:]PORT and the [web]
// section of the configuration file.
#include <cstddef>
#include <string>

#include "platform/listen_address.h"

namespace tempbus {

struct WebOptions {
  ListenAddress listen{"127.0.0.1", 8080};
  std::string cert;          // PEM certificate chain; with `key`, HTTPS
  std::string key;           // PEM private key
  bool read_open = false;    // read = "open": the bus is shown without signing in
  std::string users;         // the users file (user:hash:rights a line)
  bool write = false;        // the face may write at all
  bool plain_login = false;  // sign-in over plain HTTP allowed off loopback
  int session_minutes = 30;  // a session idle this long ends
  // The bounds of a request and of the server (docs/web.md, "Security").
  std::size_t max_body = 4096;             // bytes of a request's body
  std::size_t request_memory = 16 * 1024;  // bytes a request's line and headers may take
  unsigned max_connections = 96;           // connections at once, streams included
  unsigned max_streams = 64;               // event streams at once
  double request_timeout = 5;              // seconds a request may take to arrive whole
  bool operator==(const WebOptions&) const = default;
};

inline constexpr int kSessionMinutesMax = 7 * 24 * 60;

}  // namespace tempbus
