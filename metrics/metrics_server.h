#pragma once
// The gateway's HTTP endpoint for Prometheus: /metrics (the text exposition
// format) and /healthz (200 while the line is up, 503 and the reason
// otherwise); every other path is 404. libmicrohttpd runs in the program's
// loop: the server is a source of the loop's EventLoop whose descriptor is
// the library's epoll descriptor (readable when any of its connections is),
// its work run when ready or due, so a scrape never waits for the bus nor the
// bus for a scrape. The listening socket is a ListenerSource of the loop
// (platform/posix/tcp_listener.h) that hands each client to the library.
//
// Slow clients cannot hold it: a request must be whole and answered within
// `request_timeout` of its connection's opening (or of the answer before it
// on the same connection), else the connection is cut; and at most three
// quarters of the connections may wait so: one that opens beyond that cuts
// the one that has waited longest, so a client whose request arrives at once
// (a scrape, a health check) always finds room.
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

struct MHD_Daemon;
struct MHD_Connection;

namespace tempbus {

class ListenerSource;  // platform/posix/tcp_listener.h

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

class MetricsServer : public WaitSource {
 public:
  using LogSink = std::function<void(const std::string&)>;
  // Listens at once and registers in `loop`; throws OperationError when the
  // address cannot be had. The core and the loop must outlive the server.
  MetricsServer(Core& core, Clock& clock, MetricsOptions opts, MetricsFacts facts, LogSink log, EventLoop& loop);
  ~MetricsServer() override;
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  int port() const;
  // The answer to `method` on `path`, as served.
  HttpAnswer answer(std::string_view method, std::string_view path) const;
  // The same into `a`, whose buffers are reused.
  void answer(std::string_view method, std::string_view path, HttpAnswer& a) const;
  MetricsSnapshot snapshot() const;

  int fd() const override { return epoll_fd_; }
  bool wants_write() const override { return false; }
  void on_ready(bool readable, bool writable) override;
  void service() override;
  double next_due() const override;

  // libmicrohttpd's notices about a connection (its callbacks).
  void opened(MHD_Connection* c);
  void closed(MHD_Connection* c);
  void answered(MHD_Connection* c);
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

  // An open connection, waiting for its request to arrive and be answered.
  struct Connection {
    MHD_Connection* handle;
    int fd;
    double since;      // its opening, or the end of the answer before
    bool cut = false;  // shut down; libmicrohttpd closes it next
  };
  Connection* find(MHD_Connection* c);
  void cut(Connection& c);

  Core& core_;
  Clock& clock_;
  MetricsOptions opts_;
  MetricsFacts facts_;
  LogSink log_;
  EventLoop& loop_;
  int listener_ = -1;
  MHD_Daemon* daemon_ = nullptr;
  int epoll_fd_ = -1;
  std::unique_ptr<ListenerSource> accepting_;
  std::vector<Connection> connections_;
  mutable Exposition exposition_;  // kept from one scrape to the next
  static constexpr double kProcessTick = 0.01;
  mutable ProcessStats process_;  // read at process_at_
  mutable std::optional<double> process_at_;
  // Answers sent, their buffers ready for the next requests (a scrape's body
  // is made in one without a copy, and sent from it).
  std::vector<std::unique_ptr<Answering>> spare_;
};

}  // namespace tempbus
