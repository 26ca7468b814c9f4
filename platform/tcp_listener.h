#pragma once
// The sockets of the gateway's servers: a listening socket, the clients it
// accepts, and reading what a client sent, all without blocking.
#include <string>

#include "platform/listen_address.h"

namespace tempbus {

// A listening TCP socket on `at` (non-blocking, closed on exec). Throws
// OperationError "<what> on ADDR:PORT: <reason>" when the address cannot be
// had (in use, not this machine's, port below 1024 without the capability).
int listen_tcp(const ListenAddress& at, const std::string& what);

// The port a socket is bound to (the free port chosen for port 0).
int bound_port(int fd);

struct Accepted {
  int fd = -1;       // -1: nobody waiting, or the accept failed
  std::string peer;  // "127.0.0.1:40312"
  int error = 0;     // why the accept failed (EMFILE, ...); 0 when nobody waits
};
// Takes the next waiting client, non-blocking.
Accepted accept_client(int listener);

void close_fd(int fd);
// Ends a connection both ways without closing its descriptor: whoever owns
// the descriptor reads end-of-file and closes it.
void shut_down(int fd);

}  // namespace tempbus
