/*
 * Runs a libmicrohttpd daemon inside the program's event loop. Clients accepted by the
 * ListenerSource are handed to the daemon, whose callbacks come back through the free functions
 * below to opened, handle, answered and closed. These keep connections_, where each record holds
 * the moment its wait began; service cuts the records that are overdue and next_due tells the loop
 * when the next one will be. The library's work is done in MHD_run, called from on_ready and
 * service.
 */
#include "http/http_server.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/posix/fd_io.h"
#include "platform/posix/tcp_listener.h"

namespace tempbus {

namespace {

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                      const char* upload_data, size_t* upload_size, void** state) {
  return static_cast<HttpServer*>(cls)->handle(connection, url, method, upload_data, upload_size, state);
}

void on_connection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
  auto& server = *static_cast<HttpServer*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) server.opened(connection);
  if (code == MHD_CONNECTION_NOTIFY_CLOSED) server.closed(connection);
}

void on_completed(void* cls, MHD_Connection* connection, void** state, MHD_RequestTerminationCode) {
  static_cast<HttpServer*>(cls)->answered(connection, state);
}

}  // namespace

HttpServer::HttpServer(Clock& clock, HttpServerOptions opts, HttpHandler handler, LogSink log, EventLoop& loop,
                       HttpCompleted completed)
    : clock_(clock),
      opts_(std::move(opts)),
      handler_(std::move(handler)),
      completed_(std::move(completed)),
      log_(std::move(log)),
      loop_(loop) {
  listener_ = listen_tcp(opts_.listen, opts_.face);
  // The listener is the loop's (it rests when it cannot accept, as every
  // listener does); the library serves the connections it is handed.
  unsigned flags = MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET;
  if (opts_.suspending) flags |= MHD_ALLOW_SUSPEND_RESUME;
  if (tls()) flags |= MHD_USE_TLS;
  // Without a certificate the first item is already the end mark, so the library never reads the
  // key's item after it.
  MHD_OptionItem tls_options[] = {
      {tls() ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0, const_cast<char*>(opts_.tls_cert.c_str())},
      {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(opts_.tls_key.c_str())},
      {MHD_OPTION_END, 0, nullptr},
  };
  daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &on_request, this, MHD_OPTION_CONNECTION_TIMEOUT,
                             opts_.connection_timeout, MHD_OPTION_CONNECTION_LIMIT, opts_.max_connections,
                             MHD_OPTION_CONNECTION_MEMORY_LIMIT, opts_.request_memory, MHD_OPTION_NOTIFY_CONNECTION,
                             &on_connection, this, MHD_OPTION_NOTIFY_COMPLETED, &on_completed, this,
                             MHD_OPTION_ARRAY, tls_options, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    // A constructor that throws gets no destructor call, so the listening socket has to be closed
    // here.
    close_fd(listener_);
    throw OperationError(opts_.face + " on " + opts_.listen.text() +
                         (tls() ? ": the HTTPS server could not start (is the key the certificate's?)"
                                : ": the HTTP server could not start"));
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
  epoll_fd_ = info != nullptr ? info->epoll_fd : -1;
  loop_.add(*this);
  accepting_ = std::make_unique<ListenerSource>(
      loop_, clock_, listener_,
      [this](Accepted a) {
        // The library closes the socket when it cannot take it (at its limit).
        MHD_add_connection(daemon_, a.fd, reinterpret_cast<const sockaddr*>(&a.address), a.address_length);
      },
      [this](int error) {
        if (log_)
          log_(opts_.face + ": cannot accept a client: " + errno_reason(error) + "; trying again in " +
               std::to_string(static_cast<int>(ListenerSource::kRest)) + " s");
      });
}

HttpServer::~HttpServer() {
  // The order matters: first no new client can reach the daemon, then the loop forgets its
  // descriptor, then the daemon stops. Stopping it reports the connections still open to closed(),
  // which needs connections_ alive.
  accepting_.reset();
  loop_.remove(*this);
  MHD_stop_daemon(daemon_);
  close_fd(listener_);
}

int HttpServer::port() const { return bound_port(listener_); }

void HttpServer::streaming(MHD_Connection* handle) {
  if (Connection* c = find(handle)) c->streaming = true;
}

void HttpServer::on_ready(bool, bool) { MHD_run(daemon_); }

void HttpServer::service() {
  const double now = clock_.monotonic();
  for (Connection& c : connections_)
    if (!c.cut && !c.streaming && now - c.since >= opts_.request_timeout) cut(c);
  // Run after the loop, not inside it: the library may call closed(), which erases from
  // connections_ and would upset the walk. It also lets the library notice the sockets just shut
  // down.
  MHD_run(daemon_);
}

double HttpServer::next_due() const {
  double due = kNever;
  for (const Connection& c : connections_)
    if (!c.cut && !c.streaming) due = std::min(due, c.since + opts_.request_timeout);
  // The library may have a nearer deadline of its own, given in milliseconds from now; without one
  // MHD_get_timeout does not return MHD_YES.
  MHD_UNSIGNED_LONG_LONG ms = 0;
  if (MHD_get_timeout(daemon_, &ms) == MHD_YES) due = std::min(due, clock_.monotonic() + static_cast<double>(ms) / 1000.0);
  return due;
}

void HttpServer::opened(MHD_Connection* handle) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(handle, MHD_CONNECTION_INFO_CONNECTION_FD);
  connections_.push_back(Connection{handle, info != nullptr ? info->connect_fd : -1, clock_.monotonic()});
  // Room for the next comer: beyond three quarters of the connections
  // waiting, the one that has waited longest goes.
  const std::size_t limit = opts_.max_connections;
  // With 16 connections, 12 may wait and the 13th cuts the oldest. With 1 the room is 0, but the
  // newcomer itself is spared below.
  const std::size_t room = limit - std::max<std::size_t>(1, limit / 4);
  std::size_t waiting = 0;
  Connection* oldest = nullptr;
  for (Connection& c : connections_) {
    if (c.cut || c.streaming) continue;
    ++waiting;
    if (oldest == nullptr || c.since < oldest->since) oldest = &c;
  }
  if (waiting > room && oldest != nullptr && oldest->handle != handle) cut(*oldest);
}

void HttpServer::closed(MHD_Connection* handle) {
  std::erase_if(connections_, [&](const Connection& c) { return c.handle == handle; });
}

void HttpServer::answered(MHD_Connection* handle, void** state) {
  if (Connection* c = find(handle)) {
    // A connection kept open starts a new wait here, so the time its last answer took does not
    // count against the next request.
    c->since = clock_.monotonic();
    c->streaming = false;
  }
  if (completed_) completed_(handle, state);
}

HttpServer::Connection* HttpServer::find(MHD_Connection* handle) {
  for (Connection& c : connections_)
    if (c.handle == handle) return &c;
  return nullptr;
}

// Only shuts the socket down; the descriptor belongs to the library, which closes it. The mark
// keeps the connection from being cut or counted again until closed() removes it.
void HttpServer::cut(Connection& c) {
  shut_down(c.fd);
  c.cut = true;
}

}  // namespace tempbus
