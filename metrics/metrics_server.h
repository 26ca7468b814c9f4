#pragma once
// The gateway's HTTP endpoint for Prometheus: /metrics (the text exposition
// format) and /healthz (200 while the line is up, 503 and the reason
// otherwise); every other path is 404. It is served by the shared HTTP server
// of the program's loop (http/http_server.h: libmicrohttpd on the loop's
// epoll source, the listener a ListenerSource, slow clients cut), so a scrape
// never waits for the bus nor the bus for a scrape.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/face.h"
#include "link/core.h"
#include "metrics/exposition.h"
#include "metrics/metrics_options.h"
#include "platform/clock.h"
#include "platform/wait_source.h"

struct MHD_Connection;

namespace tempbus {

class HttpServer;  // http/http_server.h

// What the endpoint reports besides the core: the other faces' gauges (the
// bridge's connection, a server's clients), asked at each scrape.
struct MetricsFacts {
  std::string bus;
  std::string version;
  std::vector<FaceGauge> gauges;  // in the order they are reported
};

// The answer to one request.
struct HttpAnswer {
  unsigned status = 404;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
};

class MetricsServer {
 public:
  using LogSink = std::function<void(const std::string&)>;
  // Listens at once and registers in `loop`; throws OperationError when the
  // address cannot be had. The core and the loop must outlive the server.
  MetricsServer(Core& core, Clock& clock, MetricsOptions opts, MetricsFacts facts, LogSink log, EventLoop& loop);
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  int port() const;
  // The answer to `method` on `path`, as served.
  HttpAnswer answer(std::string_view method, std::string_view path) const;
  // The same into `a`, whose buffers are reused.
  void answer(std::string_view method, std::string_view path, HttpAnswer& a) const;
  MetricsSnapshot snapshot() const;
  // Queues the answer to a request on `c`; false when it cannot be made.
  bool respond(MHD_Connection* c, std::string_view method, std::string_view path);

 private:
  // An answer libmicrohttpd sends from our buffer, kept until it has done so.
  struct Answering {
    MetricsServer* server = nullptr;
    HttpAnswer answer;
  };
  // libmicrohttpd is done with an answer: it is kept for the next request.
  static void sent(void* answering);
  static constexpr std::size_t kSpareAnswers = 4;

  Core& core_;
  Clock& clock_;
  MetricsOptions opts_;
  MetricsFacts facts_;
  LogSink log_;
  mutable Exposition exposition_;  // kept from one scrape to the next
  static constexpr double kProcessTick = 0.01;
  mutable ProcessStats process_;  // read at process_at_
  mutable std::optional<double> process_at_;
  // Answers sent, their buffers ready for the next requests (a scrape's body
  // is made in one without a copy, and sent from it).
  std::vector<std::unique_ptr<Answering>> spare_;
  std::unique_ptr<HttpServer> http_;
};

}  // namespace tempbus
