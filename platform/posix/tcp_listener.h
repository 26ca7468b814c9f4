#pragma once
// The sockets of the gateway's servers: a listening socket, the clients it
// accepts, and reading what a client sent, all without blocking.
#include <sys/socket.h>

#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/event_loop.h"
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
  sockaddr_storage address{};  // the peer's address, for a server that takes it as such
  socklen_t address_length = 0;
};
// Takes the next waiting client, non-blocking.
Accepted accept_client(int listener);

// A listening socket as a source of the loop, for every server of the
// gateway: each waiting client is taken and handed to `take`. When an accept
// fails (no descriptor left: EMFILE, ENFILE; no memory) the client stays
// queued and the socket ready, so that watched again at once it would wake
// the loop for nothing until a descriptor is free: the listener rests for
// kRest seconds instead, unwatched (a timer of the loop ends the rest), and
// `failed` is told the reason once per rest. The listener registers itself
// and leaves the loop when destroyed; it does not own the socket.
class ListenerSource : public WaitSource {
 public:
  static constexpr double kRest = 1;
  using Take = std::function<void(Accepted)>;
  using Failed = std::function<void(int error)>;

  ListenerSource(EventLoop& loop, Clock& clock, int socket, Take take, Failed failed);
  ~ListenerSource() override;
  ListenerSource(const ListenerSource&) = delete;
  ListenerSource& operator=(const ListenerSource&) = delete;

  bool resting() const { return rest_ != 0; }

  int fd() const override { return resting() ? -1 : socket_; }
  bool wants_write() const override { return false; }
  void on_ready(bool readable, bool writable) override;
  void service() override {}
  double next_due() const override { return kNever; }

 private:
  EventLoop& loop_;
  Clock& clock_;
  int socket_;
  Take take_;
  Failed failed_;
  EventLoop::TimerId rest_ = 0;  // the timer that ends the rest; 0: not resting
};

void close_fd(int fd);
// Ends a connection both ways without closing its descriptor: whoever owns
// the descriptor reads end-of-file and closes it.
void shut_down(int fd);

}  // namespace tempbus
