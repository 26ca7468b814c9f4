#include "metrics/metrics_server.h"

#include <microhttpd.h>

#include <algorithm>

#include "platform/errors.h"
#include "platform/posix/fd_io.h"
#include "platform/posix/process_stats.h"
#include "platform/posix/tcp_listener.h"

namespace tempbus {

namespace {

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                      const char*, size_t* upload_size, void** state) {
  auto& server = *static_cast<MetricsServer*>(cls);
  // A body is never read: the answer is made on the first call, and what a
  // client uploads with it is dropped.
  if (*state == nullptr) *state = connection;
  *upload_size = 0;
  return server.respond(connection, method, url) ? MHD_YES : MHD_NO;
}

void on_connection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
  auto& server = *static_cast<MetricsServer*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) server.opened(connection);
  if (code == MHD_CONNECTION_NOTIFY_CLOSED) server.closed(connection);
}

void on_completed(void* cls, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
  static_cast<MetricsServer*>(cls)->answered(connection);
}

}  // namespace

MetricsServer::MetricsServer(Core& core, Clock& clock, MetricsOptions opts, MetricsFacts facts, LogSink log,
                             EventLoop& loop)
    : core_(core), clock_(clock), opts_(std::move(opts)), facts_(std::move(facts)), log_(std::move(log)), loop_(loop) {
  listener_ = listen_tcp(opts_.listen, "metrics");
  // The listener is the loop's (it rests when it cannot accept, as every
  // listener does); the library serves the connections it is handed.
  daemon_ = MHD_start_daemon(MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr, &on_request, this,
                             MHD_OPTION_CONNECTION_TIMEOUT, opts_.connection_timeout,
                             MHD_OPTION_CONNECTION_LIMIT, opts_.max_connections, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                             opts_.request_memory, MHD_OPTION_NOTIFY_CONNECTION, &on_connection, this,
                             MHD_OPTION_NOTIFY_COMPLETED, &on_completed, this, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    close_fd(listener_);
    throw OperationError("metrics on " + opts_.listen.text() + ": the HTTP server could not start");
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
          log_("metrics: cannot accept a client: " + errno_reason(error) + "; trying again in " +
               std::to_string(static_cast<int>(ListenerSource::kRest)) + " s");
      });
  if (log_)
    log_("metrics: serving /metrics and /healthz on " +
         ListenAddress{opts_.listen.host, static_cast<uint16_t>(port())}.text());
}

MetricsServer::~MetricsServer() {
  accepting_.reset();
  loop_.remove(*this);
  MHD_stop_daemon(daemon_);
  close_fd(listener_);
}

int MetricsServer::port() const { return bound_port(listener_); }

MetricsSnapshot MetricsServer::snapshot() const {
  MetricsSnapshot s;
  s.bus = facts_.bus;
  s.version = facts_.version;
  const double now = clock_.monotonic();
  for (int ch = core_.st.bus_first; ch <= core_.st.bus_last; ++ch) {
    if (ch < 1 || ch > kMaxChannels) continue;
    ChannelReport r = channel_report(core_.st, core_.link, core_.settings, ch, now);
    r.name = network_name(core_.st, r, facts_.bus);
    if (r.publish) s.channels.push_back(std::move(r));
  }
  s.traffic = core_.link.traffic;
  s.line = core_.link.status;
  for (const FaceGauge& g : facts_.gauges) s.gauges.push_back(MetricsSnapshot::Gauge{g.name, g.help, g.value()});
  s.sets = core_.sets.counts();
  // The process's figures are read anew once a clock tick (the unit its CPU
  // time is counted in) has passed since: scrapes that follow each other
  // closer share one reading.
  if (!process_at_ || now - *process_at_ >= kProcessTick) {
    process_ = read_process_stats();
    process_at_ = now;
  }
  s.process = process_;
  return s;
}

HttpAnswer MetricsServer::answer(std::string_view method, std::string_view path) const {
  HttpAnswer a;
  answer(method, path, a);
  return a;
}

void MetricsServer::answer(std::string_view method, std::string_view path, HttpAnswer& a) const {
  a.status = 404;
  a.content_type = "text/plain; charset=utf-8";
  const bool known = path == "/metrics" || path == "/healthz";
  if (!known) {
    a.body = "not found\n";
    return;
  }
  if (method != "GET" && method != "HEAD") {
    a.status = MHD_HTTP_METHOD_NOT_ALLOWED;
    a.body = "only GET and HEAD\n";
    return;
  }
  if (path == "/metrics") {
    a.status = MHD_HTTP_OK;
    a.content_type = "text/plain; version=0.0.4; charset=utf-8";
    exposition_.render(snapshot(), a.body);
    return;
  }
  switch (core_.link.status) {
    case LinkStatus::ok:
      a.status = MHD_HTTP_OK;
      a.body = "ok\n";
      break;
    case LinkStatus::lost:
      a.status = MHD_HTTP_SERVICE_UNAVAILABLE;
      a.body = "line lost: " + core_.link.lost_reason + "\n";
      break;
    case LinkStatus::silent:
      a.status = MHD_HTTP_SERVICE_UNAVAILABLE;
      a.body = "line silent: no reply accepted for 10 s on " + core_.link.line_name + "\n";
      break;
  }
}

// The body goes from the answer's own buffer, which stays untouched until
// libmicrohttpd has sent it (on every connection it was queued on) and then
// serves a later request.
bool MetricsServer::respond(MHD_Connection* connection, std::string_view method, std::string_view path) {
  std::unique_ptr<Answering> a;
  if (spare_.empty()) {
    a = std::make_unique<Answering>();
  } else {
    a = std::move(spare_.back());
    spare_.pop_back();
  }
  a->server = this;
  answer(method, path, a->answer);
  const HttpAnswer& an = a->answer;
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      an.body.size(), const_cast<char*>(an.body.data()), &MetricsServer::sent, a.get());
  if (response == nullptr) return false;
  a.release();  // libmicrohttpd's until sent() takes it back
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, an.content_type.c_str());
  if (an.status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  const MHD_Result rc = MHD_queue_response(connection, an.status, response);
  MHD_destroy_response(response);
  return rc == MHD_YES;
}

void MetricsServer::sent(void* answering) {
  std::unique_ptr<Answering> a(static_cast<Answering*>(answering));
  MetricsServer& server = *a->server;
  if (server.spare_.size() < kSpareAnswers) server.spare_.push_back(std::move(a));
}

void MetricsServer::on_ready(bool, bool) { MHD_run(daemon_); }

void MetricsServer::service() {
  const double now = clock_.monotonic();
  for (Connection& c : connections_)
    if (!c.cut && now - c.since >= opts_.request_timeout) cut(c);
  MHD_run(daemon_);
}

double MetricsServer::next_due() const {
  double due = kNever;
  for (const Connection& c : connections_)
    if (!c.cut) due = std::min(due, c.since + opts_.request_timeout);
  MHD_UNSIGNED_LONG_LONG ms = 0;
  if (MHD_get_timeout(daemon_, &ms) == MHD_YES) due = std::min(due, clock_.monotonic() + static_cast<double>(ms) / 1000.0);
  return due;
}

void MetricsServer::opened(MHD_Connection* handle) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(handle, MHD_CONNECTION_INFO_CONNECTION_FD);
  connections_.push_back(Connection{handle, info != nullptr ? info->connect_fd : -1, clock_.monotonic()});
  // Room for the next comer: beyond three quarters of the connections
  // waiting, the one that has waited longest goes.
  const std::size_t limit = opts_.max_connections;
  const std::size_t room = limit - std::max<std::size_t>(1, limit / 4);
  std::size_t waiting = 0;
  Connection* oldest = nullptr;
  for (Connection& c : connections_) {
    if (c.cut) continue;
    ++waiting;
    if (oldest == nullptr || c.since < oldest->since) oldest = &c;
  }
  if (waiting > room && oldest != nullptr && oldest->handle != handle) cut(*oldest);
}

void MetricsServer::closed(MHD_Connection* handle) {
  std::erase_if(connections_, [&](const Connection& c) { return c.handle == handle; });
}

void MetricsServer::answered(MHD_Connection* handle) {
  if (Connection* c = find(handle)) c->since = clock_.monotonic();
}

MetricsServer::Connection* MetricsServer::find(MHD_Connection* handle) {
  for (Connection& c : connections_)
    if (c.handle == handle) return &c;
  return nullptr;
}

void MetricsServer::cut(Connection& c) {
  shut_down(c.fd);
  c.cut = true;
}

}  // namespace tempbus
