#pragma once
// The web face's server: the bus's built-in pages and the JSON API under
// /api/v1 (docs/web.md), served by the loop's HTTP server (http/), HTTPS
// with a certificate and key. It reads the bus through the core's channel
// report, as the bridge does, and sends every set to the core's set service
// with the signed-in user as who asked. Event streams (Server-Sent Events)
// are fed from the loop as the table changes: a stream whose buffer is empty
// suspends its connection, and what is new resumes it, so nothing waits.
//
// Without a history store the server keeps the last hour of each channel's
// readings in memory; with one it reads the store's file on a read-only
// connection of its own.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/channel_documents.h"
#include "link/core.h"
#include "platform/clock.h"
#include "platform/wait_source.h"
#include "web/sessions.h"
#include "web/users.h"
#include "web/web_options.h"

namespace tempbus {

class HttpServer;     // http/http_server.h
class HistoryReader;  // history/history_read.h

struct WebFacts {
  std::string bus;
  std::string version;
  std::string history;  // the history store's file; empty: none
};

// A request as the API reads it.
struct WebAsk {
  std::string method = "GET";
  std::string path = "/";
  std::map<std::string, std::string, std::less<>> query;
  std::string cookie;  // the Cookie header
  std::string csrf;    // the X-CSRF-Token header
  std::string body;
  bool body_too_large = false;
  std::string peer = "127.0.0.1";  // the client's address
  bool peer_loopback = true;
};

// An answer, before the headers every answer carries.
struct WebAnswer {
  unsigned status = 404;
  std::string content_type = "application/json";
  std::string body;
  std::string set_cookie;
  std::optional<double> retry_after;  // seconds, for 429
  bool stream = false;                // an event stream: `body` is its beginning
};

class WebServer {
 public:
  using LogSink = std::function<void(const std::string&)>;
  // Listens at once and registers in `loop`; throws OperationError when the
  // address cannot be had, or the certificate, key or users file cannot be
  // read. The core and the loop must outlive the server.
  WebServer(Core& core, Clock& clock, WebOptions opts, WebFacts facts, LogSink log, EventLoop& loop);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  int port() const;
  std::size_t streams() const { return streams_.size(); }
  // The answer to `ask`, as served (an event stream's first events included).
  WebAnswer answer(const WebAsk& ask);
  // The channel's document as /api/v1/channels/N gives it.
  std::string channel_document(int ch);
  // Takes the table's changes into the streams and the memory history; the
  // loop runs it at each pass.
  void service();
  double next_due() const;

  // libmicrohttpd's side (web_server.cpp).
  struct Stream;
  struct Pending;
  void stream_closed(Stream* s);
  long stream_read(Stream* s, char* buf, std::size_t max);

 private:
  struct Ticket {
    int channel = 0;
    std::string code;
    double value = 0;  // scaled
    int16_t before = 0;  // the controller's value until the set is read back
    std::string outcome = "pending";
    std::string reason;
  };
  struct Reading {
    int64_t ms;
    std::optional<int16_t> x, w, y;  // raw figures
    std::string_view quality;
  };
  struct Arrival {
    std::optional<double> values_stamp, params_stamp;
    ReadingTimes wall;
  };

  bool may_read(const WebSession* s) const { return opts_.read_open || s != nullptr; }
  WebAnswer info(const WebSession* s) const;
  WebAnswer login(const WebAsk& ask);
  WebAnswer set(const WebAsk& ask, int ch, WebSession* s);
  WebAnswer ticket(const std::string& id) const;
  WebAnswer acknowledge(const WebAsk& ask, const std::string& id, WebSession* s);
  WebAnswer history(const WebAsk& ask, int ch);
  WebAnswer journal(const WebAsk& ask);
  WebAnswer params(int ch) const;
  WebAnswer open_stream();
  std::string line_json() const;
  std::string all_channel_events();
  bool on_bus(int ch) const;
  void note_arrivals(int ch, double now);
  void heard(const LinkEvent& e);
  void heard(const SetRecord& r);
  void push(const std::string& event);
  void poll_journal();
  HistoryReader* store();

  Core& core_;
  Clock& clock_;
  WebOptions opts_;
  WebFacts facts_;
  LogSink log_;
  EventLoop& loop_;
  bool tls_ = false;
  WebSessions sessions_;
  SignInGuard guard_;
  std::map<uint64_t, Ticket> tickets_;
  std::array<Arrival, kChannelRows> arrivals_{};
  std::array<std::deque<Reading>, kChannelRows> readings_{};
  std::array<bool, kChannelRows> dirty_{};
  LinkStatus line_ = LinkStatus::ok;
  bool line_dirty_ = false;
  double next_comment_ = 0;
  double next_journal_ = 0;
  int64_t journal_ms_ = 0;
  int64_t journal_id_ = 0;
  std::unique_ptr<HistoryReader> store_;
  LinkObservers::Id observer_ = 0;
  SetService::ListenerId listener_ = 0;
  std::vector<std::unique_ptr<Stream>> streams_;
  std::unique_ptr<WaitSource> pass_;
  std::unique_ptr<HttpServer> http_;
};

}  // namespace tempbus
