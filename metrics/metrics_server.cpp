#include "metrics/metrics_server.h"

#include <microhttpd.h>

#include <algorithm>

#include "http/http_server.h"
#include "platform/posix/process_stats.h"

namespace tempbus {

namespace {

// A body is never read: the answer is made on the first call, and what a
// client uploads with it is dropped.
MHD_Result answer_request(MetricsServer& server, MHD_Connection* connection, const char* url, const char* method,
                          size_t* upload_size, void** state) {
  if (*state == nullptr) *state = connection;
  *upload_size = 0;
  return server.respond(connection, method, url) ? MHD_YES : MHD_NO;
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

// The server stops (and libmicrohttpd hands back every answer it still
// holds) while the spare answers are there to take them.
MetricsServer::~MetricsServer() { http_.reset(); }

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
  s.journal = core_.journal.state().state != JournalKeeping::State::off;
  s.journal_writes = core_.journal.count("write");
  s.journal_alarms = core_.journal.count("alarm");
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
  // The history says how it goes on a line of its own; the status is the
  // line's, since the gateway serves on without it.
  const JournalKeeping k = core_.journal.state();
  if (k.state == JournalKeeping::State::kept) a.body += "history: kept in " + k.file + "\n";
  else if (k.state == JournalKeeping::State::failed)
    a.body += "history: failed: " + k.file + ": " + k.reason + "; the gateway goes on without history\n";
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

}  // namespace tempbus
