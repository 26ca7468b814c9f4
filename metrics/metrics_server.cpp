#include "metrics/metrics_server.h"

#include <microhttpd.h>

#include <algorithm>

#include "http/http_server.h"
#include "platform/posix/process_stats.h"

namespace tempbus {

namespace {

// A body is never read: the answer is made on the first call, and what a
// client uploads with it is dropped.
MHD_Result answer_request(const MetricsServer& server, MHD_Connection* connection, const char* url,
                          const char* method, size_t* upload_size, void** state) {
  if (*state == nullptr) *state = connection;
  *upload_size = 0;
  const HttpAnswer a = server.answer(method, url);
  MHD_Response* response = MHD_create_response_from_buffer(a.body.size(), const_cast<char*>(a.body.data()),
                                                           MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, a.content_type.c_str());
  if (a.status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  const MHD_Result rc = MHD_queue_response(connection, a.status, response);
  MHD_destroy_response(response);
  return rc;
}

}  // namespace

MetricsServer::MetricsServer(Core& core, Clock& clock, MetricsOptions opts, MetricsFacts facts, LogSink log,
                             EventLoop& loop)
    : core_(core), clock_(clock), opts_(std::move(opts)), facts_(std::move(facts)), log_(std::move(log)) {
  HttpServerOptions http;
  http.face = "metrics";
  http.listen = opts_.listen;
  http.request_timeout = opts_.request_timeout;
  http.connection_timeout = opts_.connection_timeout;
  http.max_connections = opts_.max_connections;
  http.request_memory = opts_.request_memory;
  http_ = std::make_unique<HttpServer>(
      clock_, std::move(http),
      [this](MHD_Connection* c, const char* url, const char* method, const char*, size_t* upload_size, void** state) {
        return answer_request(*this, c, url, method, upload_size, state);
      },
      log_, loop);
  if (log_)
    log_("metrics: serving /metrics and /healthz on " +
         ListenAddress{opts_.listen.host, static_cast<uint16_t>(port())}.text());
}

MetricsServer::~MetricsServer() = default;

int MetricsServer::port() const { return http_->port(); }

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
  s.process = read_process_stats();
  return s;
}

HttpAnswer MetricsServer::answer(std::string_view method, std::string_view path) const {
  HttpAnswer a;
  const bool known = path == "/metrics" || path == "/healthz";
  if (!known) {
    a.body = "not found\n";
    return a;
  }
  if (method != "GET" && method != "HEAD") {
    a.status = MHD_HTTP_METHOD_NOT_ALLOWED;
    a.body = "only GET and HEAD\n";
    return a;
  }
  if (path == "/metrics") {
    a.status = MHD_HTTP_OK;
    a.content_type = "text/plain; version=0.0.4; charset=utf-8";
    a.body = render_metrics(snapshot());
    return a;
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
  return a;
}

}  // namespace tempbus
