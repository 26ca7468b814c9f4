/*
 * Answers requests for the pages and the API, and sends changes to browsers as server-sent events.
 * The handler given to HttpServer gathers a body, builds a WebAsk and lets answer() pick the
 * route; the WebAnswer then becomes a libmicrohttpd response. Link events and ended sets mark
 * channels or the line as dirty, and service(), reached through Pass, turns the marks into
 * documents. push() adds these to the open streams' buffers, which stream_read() empties into the
 * connections. Journal entries go to push() directly.
 */
#include "web/web_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "documents/documents.h"
#include "history/history_read.h"
#include "http/http_server.h"
#include "link/channel_report.h"
#include "link/remote_set.h"
#include "platform/errors.h"
#include "platform/local_time.h"
#include "web/assets.h"
#include "documents/journal_document.h"
#include "web/param_document.h"
#include "web/web_request.h"

namespace tempbus {

using nlohmann::json;

// An event stream: what is to be sent, and its connection while suspended.
struct WebServer::Stream {
  WebServer* server;
  MHD_Connection* connection = nullptr;
  // Bytes the connection has not taken yet. It starts as the answer's body, and stream_read()
  // removes from the front what it hands over.
  std::string out;
  // True from the suspend in stream_read() until push() or the destructor resumes the connection.
  // Both test it first, so a connection that is running is not resumed.
  bool suspended = false;
  // Once set, push() adds nothing more, and the stream ends when `out` is empty.
  bool closing = false;
};

// A request whose body is still arriving.
struct WebServer::Pending {
  // A piece that would pass the limit is dropped, so with too_large set this text is incomplete
  // and must not be parsed; answer() replies 413 first.
  std::string body;
  bool too_large = false;
};

namespace {

constexpr double kHistoryMemory = 3600;    // seconds of readings kept without a store
constexpr double kCommentEvery = 15;       // a stream's keep-alive comment
constexpr std::size_t kTicketsKept = 1024; // the oldest tickets are forgotten beyond
constexpr std::size_t kMaxRows = 100000;   // rows of one history answer
constexpr long kJournalDefault = 200, kJournalMax = 10000;
constexpr std::size_t kStreamBacklog = 1 << 20;  // a stream this far behind is dropped

constexpr const char* kSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

WebAnswer json_answer(unsigned status, const json& j) {
  WebAnswer a;
  a.status = status;
  // By default dump() throws on text that is not valid UTF-8; here such bytes become the
  // replacement character.
  a.body = j.dump(-1, ' ', false, json::error_handler_t::replace);
  return a;
}
// A document already written as JSON text.
WebAnswer json_text_answer(unsigned status, std::string body) {
  WebAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}
WebAnswer error(unsigned status, std::string_view text) { return json_answer(status, json{{"error", text}}); }

std::string read_file(const std::string& path, std::string_view what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OperationError("web: the " + std::string(what) + " file " + path + " cannot be read");
  std::ostringstream s;
  s << in.rdbuf();
  if (s.str().empty()) throw OperationError("web: the " + std::string(what) + " file " + path + " is empty");
  return s.str();
}

bool loopback(const sockaddr* a) {
  if (a == nullptr) return false;
  if (a->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (a->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

std::string address_text(const sockaddr* a) {
  // Peers without a known address all share "?", and so one count in the sign-in guard.
  char text[INET6_ADDRSTRLEN] = "?";
  if (a != nullptr && a->sa_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  if (a != nullptr && a->sa_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
  return text;
}

std::string header(MHD_Connection* c, MHD_ValueKind kind, const char* name) {
  const char* v = MHD_lookup_connection_value(c, kind, name);
  return v ? v : "";
}

MHD_Result collect_query(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto& q = *static_cast<std::map<std::string, std::string, std::less<>>*>(cls);
  // At most 16 different names are kept, which bounds the memory. emplace leaves an existing entry
  // alone, so the first of repeated parameters counts.
  if (q.size() < 16 && key != nullptr) q.emplace(key, value ? value : "");
  return MHD_YES;
}

ssize_t stream_reader(void* cls, uint64_t, char* buf, size_t max) {
  // The position argument is ignored, because what was sent is already gone from the stream's
  // buffer.
  auto* s = static_cast<WebServer::Stream*>(cls);
  return s->server->stream_read(s, buf, max);
}

void stream_freed(void* cls) {
  auto* s = static_cast<WebServer::Stream*>(cls);
  s->server->stream_closed(s);
}

// The pass of the loop that feeds the streams.
class Pass : public WaitSource {
 public:
  explicit Pass(WebServer& w) : w_(w) {}
  // There is no descriptor to wait for; the work is done in service(), and next_due() tells when
  // it is wanted.
  int fd() const override { return -1; }
  bool wants_write() const override { return false; }
  void on_ready(bool, bool) override {}
  void service() override { w_.service(); }
  double next_due() const override { return w_.next_due(); }

 private:
  WebServer& w_;
};

std::string line_state(LinkStatus s) {
  switch (s) {
    case LinkStatus::ok: return "up";
    case LinkStatus::lost: return "lost";
    case LinkStatus::silent: return "silent";
  }
  return "up";
}

}  // namespace

// Reads the files, registers with the core and the loop, then opens the HTTP server. sessions_ is
// built from opts_, not from the moved-out parameter, so opts_ must be declared before it in the
// class.
WebServer::WebServer(Core& core, Clock& clock, WebOptions opts, WebFacts facts, LogSink log, EventLoop& loop)
    : core_(core),
      clock_(clock),
      opts_(std::move(opts)),
      facts_(std::move(facts)),
      log_(std::move(log)),
      loop_(loop),
      sessions_(clock, opts_.session_minutes * 60.0) {
  HttpServerOptions http;
  http.face = "web";
  http.listen = opts_.listen;
  http.request_timeout = opts_.request_timeout;
  http.max_connections = opts_.max_connections;
  http.request_memory = opts_.request_memory;
  // libmicrohttpd permits MHD_suspend_connection only on a server started for it, and idle streams
  // depend on that.
  http.suspending = true;
  // Either path alone turns TLS on, and reading the empty other path then throws. Half a pair thus
  // stops the start instead of falling back to plain HTTP.
  if (!opts_.cert.empty() || !opts_.key.empty()) {
    http.tls_cert = read_file(opts_.cert, "certificate");
    http.tls_key = read_file(opts_.key, "key");
    tls_ = true;
  }
  if (!opts_.users.empty()) (void)read_users(opts_.users);  // a wrong file is named now, not at the first sign-in
  core_.sets.allow(SetOrigin::web, opts_.write, "writes are off (the web face runs without write = true in [web])");
  // Starting from the present status keeps service() from reporting it as a change.
  line_ = core_.link.status;
  // The callbacks hold `this`; the ids are kept so that the destructor can take them back.
  observer_ = core_.observers.add([this](const LinkEvent& e) { heard(e); });
  listener_ = core_.sets.listen([this](const SetRecord& r) { heard(r); });
  // Every journal entry as the store takes it (a set again with its outcome),
  // the same object `tempbus journal` prints and MQTT's events carry.
  journal_listener_ = core_.journal.listen([this](const JournalEntry& e) {
    // With no stream open the entry is not even turned into text.
    if (!streams_.empty()) push("event: journal\ndata: " + journal_json(e) + "\n\n");
  });
  pass_ = std::make_unique<Pass>(*this);
  loop_.add(*pass_);

  http_ = std::make_unique<HttpServer>(
      clock_, std::move(http),
      [this](MHD_Connection* c, const char* url, const char* method, const char* upload, size_t* upload_size,
             void** state) -> MHD_Result {
        const std::string_view m(method);
        const bool has_body = m == "POST" || m == "PUT" || m == "PATCH";
        // libmicrohttpd calls this handler several times for one request: first with an empty
        // state, then with each piece of the body, and last with a size of 0. A request with a
        // body waits for that last call; a GET is answered in the first.
        if (*state == nullptr) {
          *state = new Pending;
          if (has_body) return MHD_YES;  // the body follows
        }
        auto* pending = static_cast<Pending*>(*state);
        // Setting the size to 0 tells the library that the piece was consumed. That is done for
        // dropped pieces too, so that an oversized request still reaches its 413.
        if (*upload_size > 0) {
          if (pending->body.size() + *upload_size > opts_.max_body) pending->too_large = true;
          else pending->body.append(upload, *upload_size);
          *upload_size = 0;
          return MHD_YES;
        }
        WebAsk ask;
        ask.method = method;
        ask.path = url;
        MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, &collect_query, &ask.query);
        ask.cookie = header(c, MHD_HEADER_KIND, "Cookie");
        ask.csrf = header(c, MHD_HEADER_KIND, "X-CSRF-Token");
        ask.body = std::move(pending->body);
        ask.body_too_large = pending->too_large;
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        const sockaddr* peer = info != nullptr ? info->client_addr : nullptr;
        ask.peer = address_text(peer);
        ask.peer_loopback = loopback(peer);
        WebAnswer a = answer(ask);
        if (a.stream && ask.method == "HEAD") a.stream = false;  // the headers alone: no stream is opened

        MHD_Response* response = nullptr;
        if (a.stream && streams_.size() < opts_.max_streams) {
          // streams_ owns the Stream, while the response gets the bare pointer. The heap object
          // stays in place when the list of streams changes. It must be in the list before the
          // response is queued, since freeing the response calls stream_closed().
          auto s = std::make_unique<Stream>(Stream{this, c, std::move(a.body)});
          response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &stream_reader, s.get(), &stream_freed);
          if (response != nullptr) {
            streams_.push_back(std::move(s));
            http_->streaming(c);
          }
        } else {
          // The stream's answer is replaced as a whole, so the 503 goes out as ordinary JSON. The
          // library copies the buffer, because `a` ends with this call.
          if (a.stream) a = error(503, "too many event streams are open");
          // The library leaves a HEAD answer's body out itself.
          response = MHD_create_response_from_buffer(a.body.size(), const_cast<char*>(a.body.data()),
                                                     MHD_RESPMEM_MUST_COPY);
        }
        if (response == nullptr) return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, a.content_type.c_str());
        MHD_add_response_header(response, "Content-Security-Policy", kSecurityPolicy);
        MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
        if (ask.path.starts_with("/api/")) MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        if (!a.set_cookie.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_SET_COOKIE, a.set_cookie.c_str());
        // Rounded up, so that a remaining 0.4 s is sent as 1 and not as 0.
        if (a.retry_after)
          MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER,
                                  std::to_string(static_cast<long>(std::ceil(*a.retry_after))).c_str());
        if (a.status == 405) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD, POST");
        // Queueing takes a reference of its own, so the destroy below releases just this one. If
        // queueing failed, the destroy frees the response and, through stream_freed(), the Stream.
        const MHD_Result rc = MHD_queue_response(c, a.status, response);
        MHD_destroy_response(response);
        return rc;
      },
      log_, loop_, [](MHD_Connection*, void** state) {
        delete static_cast<Pending*>(*state);
        *state = nullptr;
      });
  if (log_)
    log_(std::string("web: serving the bus's pages and /api/v1 over ") + (tls_ ? "HTTPS" : "HTTP") + " on " +
         ListenAddress{opts_.listen.host, static_cast<uint16_t>(port())}.text() + " (reading " +
         (opts_.read_open ? "open" : "after signing in") + ", writes " + (opts_.write ? "on" : "off") + ")");
}

WebServer::~WebServer() {
  // The library stops only once no connection is suspended.
  for (auto& s : streams_) {
    // `closing` is set before the resume, so the next stream_read() that finds the buffer empty
    // ends the stream instead of suspending again.
    s->closing = true;
    if (s->suspended) {
      s->suspended = false;
      MHD_resume_connection(s->connection);
    }
  }
  // The server goes first, while streams_ and the rest still exist, because ending its connections
  // calls stream_closed().
  http_.reset();
  loop_.remove(*pass_);
  core_.observers.remove(observer_);
  core_.sets.unlisten(listener_);
  core_.journal.unlisten(journal_listener_);
}

int WebServer::port() const { return http_->port(); }

// Also guards the per-channel arrays: a path may name any number up to 999, so handlers must ask
// this before they use it as an index.
bool WebServer::on_bus(int ch) const {
  return ch >= core_.st.bus_first && ch <= core_.st.bus_last && ch >= 1 && ch <= kMaxChannels;
}

// A reading first seen now: its wall time is taken once, from the link's
// stamp, as the bridge takes it.
void WebServer::note_arrivals(int ch, double now) {
  const ChannelFreshness& f = core_.link.fresh[static_cast<std::size_t>(ch)];
  Arrival& a = arrivals_[static_cast<std::size_t>(ch)];
  std::optional<double> wall;
  auto note = [&](const std::optional<double>& stamp, std::optional<double>& seen, std::optional<double>& at) {
    // A stamp seen before is skipped, so repeated calls do not shift the recorded time.
    if (!stamp || stamp == seen) return;
    seen = stamp;
    if (!wall) wall = wall_seconds(clock_.wall());
    // A reading stamped 998.5 and noticed at 1000.0 gets the wall time less 1.5 s. The recorded
    // time never moves back, even if the wall clock does, and a stamp ahead of `now` counts as age
    // 0.
    const double t = *wall - std::max(0.0, now - *stamp);
    at = at ? std::max(*at, t) : t;
  };
  note(f.values, a.values_stamp, a.wall.values);
  note(f.params, a.params_stamp, a.wall.params);
}

std::string WebServer::channel_document(int ch) {
  const double now = clock_.monotonic();
  // Must come before the formatting below, which reads the arrival times.
  note_arrivals(ch, now);
  ChannelReport r = channel_report(core_.st, core_.link, core_.settings, ch, now);
  r.name = network_name(core_.st, r, facts_.bus);
  // A set of this face not yet read back: the controller's value stands, the set's waits in "pending".
  json pending = json::object();
  for (const auto& [id, t] : tickets_) {
    if (t.channel != ch || t.outcome != "pending") continue;
    const int column = set_column(t.code);
    // The last branch stands for L+ without a test, because set() stores tickets for accepted
    // codes alone. The value shown is the one from before the set, and the new one goes into
    // "pending".
    pending[column == kColW ? "w" : column == kColLMinus ? "l_minus" : "l_plus"] = t.value;
    (column == kColW ? r.w : column == kColLMinus ? r.l_minus : r.l_plus) = t.before;
  }
  std::string doc;
  format_channel_state(doc, r, arrivals_[static_cast<std::size_t>(ch)].wall, pending.dump());
  // Rounded to milliseconds: 1.23456 s becomes 1.235.
  const std::string age = r.values_age ? json(std::round(*r.values_age * 1000) / 1000).dump() : "null";
  // Inserted right after the opening brace. This needs a document that starts with '{' and has at
  // least one member, because the inserted text ends in a comma.
  doc.insert(1, "\"age\":" + age + ",");
  return doc;
}

std::string WebServer::line_json() const {
  json j{{"state", line_state(core_.link.status)}};
  if (core_.link.status == LinkStatus::lost) j["reason"] = core_.link.lost_reason;
  if (core_.link.status == LinkStatus::silent) j["reason"] = "no reply accepted for 10 s on " + core_.link.line_name;
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Answered without signing in, so that a page can learn what the face allows; user is then null
// and csrf is absent. A page that was reloaded gets its CSRF token back here, since scripts cannot
// read the HttpOnly cookie. The line's text is parsed again so that it nests as an object and not
// as a quoted string.
WebAnswer WebServer::info(const WebSession* s) const {
  json j{{"bus", facts_.bus},
         {"version", facts_.version},
         {"language", in_english(core_.st) ? "en" : "de"},
         {"line", json::parse(line_json())},
         {"history", !facts_.history.empty()},
         {"read", opts_.read_open ? "open" : "login"},
         {"writes", opts_.write},
         {"user", nullptr}};
  if (s != nullptr) {
    j["user"] = {{"name", s->user}, {"rights", rights_name(s->rights)}};
    j["csrf"] = s->csrf;
  }
  return json_answer(200, j);
}

// The order of the checks decides which status is sent. Built-in files need no session; an
// oversized body is refused before it is used; info, login and logout come before the read check;
// set and acknowledge test the session themselves; the remaining routes pass may_read().
WebAnswer WebServer::answer(const WebAsk& ask) {
  const WebPath path = parse_web_path(ask.path);
  const bool get = ask.method == "GET" || ask.method == "HEAD";
  if (path.route == WebRoute::asset) {
    if (!get) return error(405, "only GET and HEAD");
    const WebAsset* asset = find_web_asset(ask.path);
    if (asset == nullptr) {
      WebAnswer a;
      a.content_type = "text/plain; charset=utf-8";
      a.body = "not found\n";
      return a;
    }
    WebAnswer a;
    a.status = 200;
    a.content_type = std::string(asset->content_type);
    a.body = std::string(asset->body);
    return a;
  }
  if (ask.body_too_large) return error(413, "the body is larger than " + std::to_string(opts_.max_body) + " bytes");
  // Points into the session map, so it holds only until that entry is erased. The lookup also
  // restarts the session's idle time.
  WebSession* session = nullptr;
  if (const std::string token = cookie_value(ask.cookie, "tempbus_session"); !token.empty())
    session = sessions_.find(token);

  const bool post_route = path.route == WebRoute::login || path.route == WebRoute::logout ||
                          path.route == WebRoute::set || path.route == WebRoute::alarm_ack;
  // Comes before the method check, so an unknown path is 404 for any method.
  if (path.route == WebRoute::not_found) return error(404, "no such endpoint");
  if (post_route ? ask.method != "POST" : !get) return error(405, post_route ? "only POST" : "only GET and HEAD");

  switch (path.route) {
    case WebRoute::info: return info(session);
    case WebRoute::login: return login(ask);
    case WebRoute::logout: {
      // Logging out without a live session succeeds as well. Max-Age=0 makes the browser drop the
      // cookie.
      if (const std::string token = cookie_value(ask.cookie, "tempbus_session"); !token.empty()) sessions_.close(token);
      WebAnswer a;
      a.status = 204;
      a.set_cookie = std::string("tempbus_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0") +
                     (tls_ ? "; Secure" : "");
      return a;
    }
    case WebRoute::set: return set(ask, path.channel, session);
    case WebRoute::alarm_ack: return acknowledge(ask, path.ticket, session);
    default: break;
  }
  if (!may_read(session)) return error(401, "sign in first");
  switch (path.route) {
    case WebRoute::channels: {
      std::string body = "[";
      for (int ch = std::max<int>(1, core_.st.bus_first); ch <= core_.st.bus_last && ch <= kMaxChannels; ++ch) {
        if (!core_.settings.at(static_cast<std::size_t>(ch)).publish) continue;
        // More than the opening bracket means that an entry is already there, so unpublished
        // channels leave no stray commas.
        if (body.size() > 1) body += ',';
        body += channel_document(ch);
      }
      body += ']';
      WebAnswer a;
      a.status = 200;
      a.body = std::move(body);
      return a;
    }
    case WebRoute::channel: {
      // A channel kept off the network gets the same answer as one that is not on the bus.
      if (!on_bus(path.channel) || !core_.settings.at(static_cast<std::size_t>(path.channel)).publish)
        return error(404, "no such channel on the bus");
      WebAnswer a;
      a.status = 200;
      a.body = channel_document(path.channel);
      return a;
    }
    case WebRoute::params: return params(path.channel);
    case WebRoute::history: return history(ask, path.channel);
    case WebRoute::journal: return journal(ask);
    case WebRoute::ticket: return ticket(path.ticket);
    case WebRoute::stream: return open_stream();
    default: return error(404, "no such endpoint");
  }
}

WebAnswer WebServer::login(const WebAsk& ask) {
  // Tested before the body is looked at. Loopback is exempt because the password does not leave
  // the machine.
  if (!tls_ && !ask.peer_loopback && !opts_.plain_login)
    return error(403, "signing in over plain HTTP is refused off this machine: serve HTTPS, or allow plain_login");
  std::string why;
  const auto body = parse_login_body(ask.body, why);
  if (!body) return error(400, why);
  const double now = clock_.monotonic();
  // Asked before the costly password hash. A refused attempt is not reported to the guard, so
  // retrying early does not lengthen the wait.
  if (const double wait = guard_.wait(body->user, ask.peer, now); wait > 0) {
    WebAnswer a = json_answer(429, json{{"error", "too many failed sign-ins: try again later"},
                                        {"retry_after", static_cast<long>(std::ceil(wait))}});
    a.retry_after = wait;
    return a;
  }
  std::vector<WebUser> users;
  if (!opts_.users.empty()) {
    try {
      // Read afresh at each sign-in, so a changed password counts without a restart. A file that
      // cannot be read gives 500, with the reason in the log alone, and is not counted as a failed
      // attempt.
      users = read_users(opts_.users);
    } catch (const OperationError& e) {
      if (log_) log_(std::string("web: ") + e.what());
      return error(500, "the users file cannot be read");
    }
  }
  // Without a users file the list is empty and every sign-in fails, still at the cost of a hash.
  // The pointer leads into `users`, which lives to the end of this method.
  const WebUser* user = check_password(users, body->user, body->password);
  if (user == nullptr) {
    guard_.failed(body->user, ask.peer, now);
    if (log_) log_("web: a sign-in failed from " + ask.peer);
    return error(401, "wrong user or password");
  }
  guard_.succeeded(body->user, ask.peer);
  const WebSession& s = sessions_.open(user->name, user->rights);
  if (log_) log_("web: " + user->name + " signed in from " + ask.peer);
  WebAnswer a = json_answer(200, json{{"user", s.user}, {"rights", rights_name(s.rights)}, {"csrf", s.csrf}});
  // HttpOnly keeps scripts from the token, and SameSite=Strict keeps other sites' requests from
  // carrying it. Secure is added under TLS only, since browsers may drop such a cookie over plain
  // HTTP. No lifetime is given; the idle time is kept on the server.
  a.set_cookie = "tempbus_session=" + s.token + "; HttpOnly; SameSite=Strict; Path=/" + (tls_ ? "; Secure" : "");
  return a;
}

WebAnswer WebServer::set(const WebAsk& ask, int ch, WebSession* s) {
  if (s == nullptr) return error(401, "sign in first");
  // The browser sends the cookie by itself, but the header has to be set by a script that knows
  // the session's token.
  if (ask.csrf.empty() || !same_token(ask.csrf, s->csrf))
    return error(403, "the X-CSRF-Token header is missing or wrong");
  SetDecision d;
  d.channel = ch;
  d.channel_text = std::to_string(ch);
  std::string why;
  const auto body = parse_set_body(ask.body, why);
  // A faulty body does not return here: it goes on with its reason, so submit_read_set() is handed
  // refused requests too.
  if (body) {
    d.code = body->code;
    d.column = set_column(d.code);
    d.number = body->value;
    // Column 0 means that the code is unknown.
    d.accepted = d.column != 0;
    if (!d.accepted) d.reason = "unknown code " + d.code + " (a set takes W, L- or L+)";
  } else {
    d.reason = why;
  }
  // Comes after the body is read, so that the rejection can carry the column.
  if (s->rights != Rights::write) {
    core_.sets.reject(SetRequest{SetOrigin::web, s->user, ch, d.column, 0}, SetRefusal::not_allowed,
                      "the user " + s->user + " may only read");
    return error(403, "the user " + s->user + " may only read");
  }
  // The service judges it (writes on, the bus, publish, the limits); nothing reaches the bus otherwise.
  d = submit_read_set(core_, std::move(d), SetOrigin::web, s->user);
  switch (d.refusal) {
    case SetRefusal::none: break;
    case SetRefusal::unknown_channel: return error(404, "no such channel on the bus");
    case SetRefusal::not_published: return error(403, "the channel is kept off the network");
    case SetRefusal::not_allowed: return error(403, "writes are off for the web face");
    default: return json_answer(422, json{{"error", "the set is refused"}, {"reason", d.reason}});
  }
  // Keeps the value wanted and the one from before, for channel_document() to show until heard()
  // records the outcome.
  Ticket t;
  t.channel = ch;
  t.code = d.code;
  t.value = *d.number;
  t.before = d.before;
  // The lowest ticket numbers are dropped first. A dropped ticket answers 404 from then on, and
  // its outcome is ignored when it comes.
  tickets_[d.ticket] = t;
  while (tickets_.size() > kTicketsKept) tickets_.erase(tickets_.begin());
  // Lets the open streams see the pending set before the controller has answered.
  dirty_[static_cast<std::size_t>(ch)] = true;
  // Sent as text because JavaScript numbers hold whole numbers exactly only up to 2^53.
  return json_answer(202, json{{"ticket", std::to_string(d.ticket)}});
}

WebAnswer WebServer::acknowledge(const WebAsk& ask, const std::string& id, WebSession* s) {
  if (s == nullptr) return error(401, "sign in first");
  if (ask.csrf.empty() || !same_token(ask.csrf, s->csrf)) return error(403, "the X-CSRF-Token header is missing or wrong");
  AlarmId n = 0;
  for (char c : id) {
    // The path check lets letters, '-' and '_' through; such an id is simply no alarm.
    if (c < '0' || c > '9' || n > UINT64_MAX / 10) return error(404, "no such alarm");
    n = n * 10 + static_cast<AlarmId>(c - '0');
  }
  if (core_.alarms.acknowledge(n, SetOrigin::web, s->user))
    return json_answer(200, json{{"id", n}, {"state", "acknowledged"}});
  // acknowledge() says only that nothing was done. An alarm still in the active list was
  // acknowledged earlier and gives 409; one that is not there gives 404.
  for (const Alarm& a : core_.alarms.active())
    if (a.id == n) return error(409, "the alarm is acknowledged already");
  return error(404, "no such alarm standing");
}

WebAnswer WebServer::ticket(const std::string& id) const {
  uint64_t n = 0;
  for (char c : id) {
    if (c < '0' || c > '9' || n > UINT64_MAX / 10) return error(404, "no such ticket");
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  // Tickets live in memory alone, so after a restart the old numbers are unknown.
  const auto it = tickets_.find(n);
  if (it == tickets_.end()) return error(404, "no such ticket");
  const Ticket& t = it->second;
  json j{{"ticket", id}, {"channel", t.channel}, {"code", t.code}, {"value", t.value}, {"outcome", t.outcome}};
  if (!t.reason.empty()) j["reason"] = t.reason;
  return json_answer(200, j);
}

WebAnswer WebServer::params(int ch) const {
  if (!on_bus(ch) || !core_.settings.at(static_cast<std::size_t>(ch)).publish)
    return error(404, "no such channel on the bus");
  const double now = clock_.monotonic();
  ChannelReport r = channel_report(core_.st, core_.link, core_.settings, ch, now);
  const auto& times = arrivals_[static_cast<std::size_t>(ch)].wall;
  // The time stands only when the report has parameters and note_arrivals() has recorded when they
  // came; otherwise it is null.
  const json time = r.has_params && times.params ? json(iso_time_ms(*times.params)) : json(nullptr);
  json doc = param_document(core_, ch, network_name(core_.st, r, facts_.bus), time);
  return json_answer(200, doc);
}

HistoryReader* WebServer::store() {
  if (facts_.history.empty()) return nullptr;
  // Opened at the first request that needs it and then kept. If opening throws, store_ stays empty
  // and the next request tries again. A null result means that no history is set up.
  if (!store_) store_ = std::make_unique<HistoryReader>(facts_.history);
  return store_.get();
}

WebAnswer WebServer::history(const WebAsk& ask, int ch) {
  if (!on_bus(ch) || !core_.settings.at(static_cast<std::size_t>(ch)).publish)
    return error(404, "no such channel on the bus");
  const int64_t now_ms = static_cast<int64_t>(std::llround(wall_seconds(clock_.wall()) * 1000));
  // Without `since` the answer covers the last 3600 s; without `until` it has no upper end.
  std::optional<int64_t> since = now_ms - static_cast<int64_t>(kHistoryMemory * 1000), until;
  if (const auto it = ask.query.find("since"); it != ask.query.end()) {
    since = parse_query_time(it->second);
    if (!since) return error(400, "since is neither ISO 8601 nor seconds since the epoch");
  }
  if (const auto it = ask.query.find("until"); it != ask.query.end()) {
    until = parse_query_time(it->second);
    if (!until) return error(400, "until is neither ISO 8601 nor seconds since the epoch");
  }
  const double scale = core_.settings.at(static_cast<std::size_t>(ch)).scale;
  // A scale of 0 or less would make the scaling meaningless, so the numbers then pass with a
  // divisor of 1.
  const double by = scale > 0 ? scale : 1.0;
  json rows = json::array();
  bool truncated = false;
  auto add = [&](int64_t ms, const json& x, const json& w, const json& y, std::string_view quality) {
    // Rows past the limit are skipped and flagged, so the ones kept are the first that the source
    // delivers.
    if (rows.size() >= kMaxRows) {
      truncated = true;
      return;
    }
    rows.push_back({{"time", iso_time_ms(static_cast<double>(ms) / 1000.0)}, {"x", x}, {"w", w}, {"y", y},
                    {"quality", quality}});
  };
  // A store that fails to open is logged and becomes null here. The branch after it then answers
  // 500 instead of offering the readings in memory as if they were the history.
  if (HistoryReader* reader = [&]() -> HistoryReader* {
        try {
          return store();
        } catch (const OperationError& e) {
          if (log_) log_(std::string("web: ") + e.what());
          return nullptr;
        }
      }()) {
    HistoryQuery q;
    q.channel = ch;
    q.since = since;
    q.until = until;
    try {
      reader->readings(q, [&](const ReadingRow& row, const std::string&) {
        // With a sensor error the stored x is no measurement, so null is sent while w and y
        // remain.
        const bool x_known = !row.sensor_error;
        add(row.time, x_known ? scaled_number(row.x, by) : json(nullptr), scaled_number(row.w, by), row.y,
            quality_name(static_cast<Quality>(row.quality)));
      });
    } catch (const OperationError& e) {
      return error(500, e.what());
    }
  } else if (!facts_.history.empty()) {
    return error(500, "the history store cannot be read");
  } else {
    for (const Reading& r : readings_[static_cast<std::size_t>(ch)]) {
      // The range includes `since` and excludes `until`, so two adjoining queries do not return a
      // reading twice.
      if (since && r.ms < *since) continue;
      if (until && r.ms >= *until) continue;
      add(r.ms, r.x ? scaled_number(*r.x, by) : json(nullptr), r.w ? scaled_number(*r.w, by) : json(nullptr),
          r.y ? json(*r.y) : json(nullptr), r.quality);
    }
  }
  json j{{"channel", ch}, {"rows", std::move(rows)}};
  if (truncated) j["truncated"] = true;
  return json_answer(200, j);
}

WebAnswer WebServer::journal(const WebAsk& ask) {
  if (facts_.history.empty()) return error(404, "the gateway keeps no history store");
  HistoryQuery q;
  long limit = kJournalDefault;
  if (const auto it = ask.query.find("since"); it != ask.query.end()) {
    q.since = parse_query_time(it->second);
    if (!q.since) return error(400, "since is neither ISO 8601 nor seconds since the epoch");
  }
  if (const auto it = ask.query.find("channel"); it != ask.query.end()) {
    const auto ch = parse_query_whole(it->second, 1, kMaxChannels);
    if (!ch) return error(400, "channel must be a channel number");
    q.channel = static_cast<int>(*ch);
  }
  if (const auto it = ask.query.find("kind"); it != ask.query.end()) {
    if (it->second != "write" && it->second != "alarm") return error(400, "kind must be write or alarm");
    q.kind = it->second;
  }
  if (const auto it = ask.query.find("limit"); it != ask.query.end()) {
    const auto l = parse_query_whole(it->second, 1, kJournalMax);
    if (!l) return error(400, "limit must be 1 to " + std::to_string(kJournalMax));
    limit = *l;
  }
  std::deque<std::string> kept;
  try {
    // Not null here, because the empty history path was refused at the top.
    HistoryReader* reader = store();
    reader->journal(q, [&](const JournalEntry& e) {
      kept.push_back(journal_json(e));
      // Drops the earliest delivered entry once there are too many: with a limit of 2, A, B and C
      // leave B and C, in that order.
      if (kept.size() > static_cast<std::size_t>(limit)) kept.pop_front();
    });
  } catch (const OperationError& e) {
    return error(500, e.what());
  }
  std::string out = "[";
  for (const std::string& j : kept) {
    if (out.size() > 1) out += ',';
    out += j;
  }
  out += ']';
  return json_text_answer(200, std::move(out));
}

std::string WebServer::all_channel_events() {
  std::string out;
  for (int ch = std::max<int>(1, core_.st.bus_first); ch <= core_.st.bus_last && ch <= kMaxChannels; ++ch) {
    if (!core_.settings.at(static_cast<std::size_t>(ch)).publish) continue;
    // The blank line ends an event. A document has to be free of raw newlines, as only the first
    // line would carry the data: prefix.
    out += "event: channel\ndata: " + channel_document(ch) + "\n\n";
  }
  return out;
}

WebAnswer WebServer::open_stream() {
  WebAnswer a;
  a.status = 200;
  a.content_type = "text/event-stream";
  a.stream = true;
  // The stream opens with the full present state, so a browser that lost its connection needs no
  // record of what it missed. The retry field asks it to wait 2000 ms before connecting again.
  // This text becomes the Stream's first buffer.
  a.body = "retry: 2000\n\n" + all_channel_events() + "event: line\ndata: " + line_json() + "\n\n";
  return a;
}

long WebServer::stream_read(Stream* s, char* buf, std::size_t max) {
  if (s->out.empty()) {
    // Tested only with an empty buffer, so a closing stream still delivers what it holds.
    if (s->closing) return MHD_CONTENT_READER_END_OF_STREAM;
    // Nothing to send: the connection rests until push() has something.
    s->suspended = true;
    MHD_suspend_connection(s->connection);
    return 0;
  }
  // A buffer of 10000 bytes read with a max of 4096 leaves in pieces of 4096, 4096 and 1808.
  const std::size_t n = std::min(max, s->out.size());
  std::copy_n(s->out.data(), n, buf);
  s->out.erase(0, n);
  return static_cast<long>(n);
}

void WebServer::stream_closed(Stream* s) {
  // Destroys the Stream, so the pointer is dead afterwards.
  std::erase_if(streams_, [s](const std::unique_ptr<Stream>& p) { return p.get() == s; });
}

// Adds an event to the streams that are not closing and wakes those that rest. Each has its own
// buffer, so a slow reader does not hold up the others.
void WebServer::push(const std::string& event) {
  for (auto& s : streams_) {
    if (s->closing) continue;
    // A reader this far behind is not reading: it goes rather than the memory.
    if (s->out.size() + event.size() > kStreamBacklog) s->closing = true;
    else s->out += event;
    // A stream that was just set to closing is woken too, so that stream_read() can end it.
    if (s->suspended) {
      s->suspended = false;
      MHD_resume_connection(s->connection);
    }
  }
}

void WebServer::heard(const LinkEvent& e) {
  switch (e.kind) {
    case LinkEvent::Kind::reply_accepted:
    case LinkEvent::Kind::write_verified:
    case LinkEvent::Kind::write_failed:
    case LinkEvent::Kind::reread:
      // Only a mark is set: several events for a channel before the next pass of service() lead to
      // one document, with the latest state.
      if (e.channel >= 1 && e.channel <= kMaxChannels) dirty_[static_cast<std::size_t>(e.channel)] = true;
      // The readings in memory stand in for a history store, so they are collected only where none
      // is set up. Each new one also removes those of its channel that are more than 3600 s older.
      if (e.kind == LinkEvent::Kind::reply_accepted && e.channel >= 1 && e.channel <= kMaxChannels && facts_.history.empty()) {
        const double now = clock_.monotonic();
        note_arrivals(e.channel, now);
        const ChannelReport r = channel_report(core_.st, core_.link, core_.settings, e.channel, now);
        if (r.has_values) {
          auto& ring = readings_[static_cast<std::size_t>(e.channel)];
          const int64_t ms = static_cast<int64_t>(std::llround(wall_seconds(clock_.wall()) * 1000));
          const auto x = r.measured_x();
          // Without parameters the report's w is not known and is stored as absent, not as a
          // number.
          ring.push_back(Reading{ms, x, r.has_params ? std::optional<int16_t>(r.w) : std::nullopt, r.y,
                                 quality_name(r.quality)});
          while (!ring.empty() && ring.front().ms < ms - static_cast<int64_t>(kHistoryMemory * 1000)) ring.pop_front();
        }
      }
      break;
    case LinkEvent::Kind::line_lost:
    case LinkEvent::Kind::line_silent:
    case LinkEvent::Kind::line_back: line_dirty_ = true; break;
    default: break;
  }
}

void WebServer::heard(const SetRecord& r) {
  // Sets from other faces and earlier stages do not end a ticket of this one.
  if (r.origin != SetOrigin::web || r.stage != SetStage::ended) return;
  const auto it = tickets_.find(r.ticket);
  if (it == tickets_.end()) return;
  // Once the outcome is no longer "pending", channel_document() stops showing the old value in
  // place of the controller's. The mark below sends that change to the streams.
  it->second.outcome = std::string(outcome_name(r.outcome));
  it->second.reason = r.reason;
  if (r.channel >= 1 && r.channel <= kMaxChannels) dirty_[static_cast<std::size_t>(r.channel)] = true;
}

void WebServer::service() {
  const double now = clock_.monotonic();
  // With nobody listening the marks are dropped, which loses nothing: a new stream starts with the
  // complete state.
  if (streams_.empty()) {
    dirty_.fill(false);
    line_dirty_ = false;
    next_comment_ = now + kCommentEvery;
    return;
  }
  for (int ch = 1; ch <= kMaxChannels; ++ch) {
    if (!dirty_[static_cast<std::size_t>(ch)]) continue;
    dirty_[static_cast<std::size_t>(ch)] = false;
    // A channel that has left the bus or the network since it was marked is passed over.
    if (!on_bus(ch) || !core_.settings.at(static_cast<std::size_t>(ch)).publish) continue;
    push("event: channel\ndata: " + channel_document(ch) + "\n\n");
  }
  // Comparing the status as well catches a change that set no mark.
  if (line_dirty_ || core_.link.status != line_) {
    line_dirty_ = false;
    line_ = core_.link.status;
    push("event: line\ndata: " + line_json() + "\n\n");
  }
  // A line that begins with a colon is a comment, which the browser ignores. It keeps traffic
  // flowing on a quiet connection, and a failed write shows that the reader has gone.
  if (now >= next_comment_) {
    next_comment_ = now + kCommentEvery;
    push(": keep-alive\n\n");
  }
}

double WebServer::next_due() const {
  if (streams_.empty()) return kNever;
  // A mark means work now, so the present time is returned; otherwise the next keep-alive sets the
  // time. The marks tested here are the ones that service() clears, or the loop would be called
  // again without pause.
  for (bool d : dirty_)
    if (d) return clock_.monotonic();
  if (line_dirty_) return clock_.monotonic();
  return next_comment_;
}

}  // namespace tempbus
