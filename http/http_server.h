#pragma once
// An HTTP server run from the program's loop, shared by the faces that speak
// HTTP (the metrics endpoint, the web face). libmicrohttpd serves the
// connections: the server is a source of the loop's EventLoop whose
// descriptor is the library's epoll descriptor (readable when any of its
// connections is), its work run when ready or due, so an answer never waits
// for the bus nor the bus for an answer. The listening socket is a
// ListenerSource of the loop (platform/posix/tcp_listener.h) that hands each
// client to the library. What is answered is the face's: it gives the
// library's request handler.
//
// Slow clients cannot hold it: a request must be whole and answered within
// `request_timeout` of its connection's opening (or of the answer before it
// on the same connection), else the connection is cut; and at most three
// quarters of the connections may wait so: one that opens beyond that cuts
// the one that has waited longest, so a client whose request arrives at once
// always finds room. A connection whose answer is a stream (`streaming`) has
// had its request and waits for nothing: it is neither cut nor counted.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <microhttpd.h>

#include "platform/clock.h"
#include "platform/listen_address.h"
#include "platform/wait_source.h"

namespace tempbus {

class ListenerSource;  // platform/posix/tcp_listener.h

struct HttpServerOptions {
  std::string face;  // names the server in its log lines and errors ("metrics")
  ListenAddress listen{"127.0.0.1", 0};
  // Seconds a request may take to arrive whole, from the connection's opening
  // or the answer before it; a client that trickles its request is cut then.
  double request_timeout = 5;
  unsigned connection_timeout = 10;  // seconds a client may stay idle while it is answered
  unsigned max_connections = 16;
  std::size_t request_memory = 16 * 1024;  // bytes a request's line and headers may take
  // HTTPS: the certificate chain and the private key, PEM text; both empty: plain HTTP.
  std::string tls_cert;
  std::string tls_key;
  // Whether answers may suspend their connection (a stream fed as things change).
  bool suspending = false;
};

// The library's request handler and its completion notice, as the face gives them.
using HttpHandler = std::function<MHD_Result(MHD_Connection* connection, const char* url, const char* method,
                                             const char* upload_data, std::size_t* upload_size, void** state)>;
using HttpCompleted = std::function<void(MHD_Connection* connection, void** state)>;

class HttpServer : public WaitSource {
 public:
  using LogSink = std::function<void(const std::string&)>;
  // Listens at once and registers in `loop`; throws OperationError when the
  // address cannot be had or the server cannot start. The loop must outlive
  // the server.
  HttpServer(Clock& clock, HttpServerOptions opts, HttpHandler handler, LogSink log, EventLoop& loop,
             HttpCompleted completed = {});
  ~HttpServer() override;
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;
  bool tls() const { return !opts_.tls_cert.empty(); }
  // The connections open now, streams included.
  std::size_t connections() const { return connections_.size(); }
  // The connection's answer is a stream: its request is whole, it waits for nothing.
  void streaming(MHD_Connection* c);

  int fd() const override { return epoll_fd_; }
  bool wants_write() const override { return false; }
  void on_ready(bool readable, bool writable) override;
  void service() override;
  double next_due() const override;

  // libmicrohttpd's notices about a connection (its callbacks).
  void opened(MHD_Connection* c);
  void closed(MHD_Connection* c);
  void answered(MHD_Connection* c, void** state);
  MHD_Result handle(MHD_Connection* c, const char* url, const char* method, const char* upload_data,
                    std::size_t* upload_size, void** state) {
    return handler_(c, url, method, upload_data, upload_size, state);
  }

 private:
  // An open connection, waiting for its request to arrive and be answered.
  struct Connection {
    MHD_Connection* handle;
    int fd;
    double since;            // its opening, or the end of the answer before
    bool cut = false;        // shut down; libmicrohttpd closes it next
    bool streaming = false;  // answered with a stream: waits for nothing
  };
  Connection* find(MHD_Connection* c);
  void cut(Connection& c);

  Clock& clock_;
  HttpServerOptions opts_;
  HttpHandler handler_;
  HttpCompleted completed_;
  LogSink log_;
  EventLoop& loop_;
  int listener_ = -1;
  MHD_Daemon* daemon_ = nullptr;
  int epoll_fd_ = -1;
  std::unique_ptr<ListenerSource> accepting_;
  std::vector<Connection> connections_;
};

}  // namespace tempbus
