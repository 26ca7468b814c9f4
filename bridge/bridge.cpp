#include "bridge/bridge.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "bridge/channel_report.h"
#include "platform/errors.h"
#include "state/edit.h"

namespace tempbus {
namespace {

constexpr int kKeepalive = 30;

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string error_text(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(rc);
}

std::string seconds_text(double s) { return std::to_string(static_cast<int>(s)) + " s"; }

std::string channel_topic(const std::string& base, int ch) { return base + "/channel/" + std::to_string(ch); }

}  // namespace

Bridge::Bridge(State& st, Clock& clock, const LinkTraffic& stats, BridgeOptions opts, LogSink log)
    : st_(st), clock_(clock), stats_(stats), opts_(std::move(opts)), log_(std::move(log)) {
  check_bus_id(opts_.bus_id);
  base_ = "tempbus/" + opts_.bus_id;
  init_library();
  const std::string client_id = "tempbus-" + opts_.bus_id;
  client_.reset(mosquitto_new(client_id.c_str(), true, this));
  mosq_ = client_.get();
  if (mosq_ == nullptr) throw OperationError("mqtt: cannot create the client: " + std::string(std::strerror(errno)));
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  // A pass publishes a few small packets at once (state, x, w); without this
  // the second waits for the broker's delayed acknowledgement of the first.
  mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
  const std::string status = base_ + "/status";
  mosquitto_will_set(mosq_, status.c_str(), 7, "offline", 1, true);
  if (opts_.credentials) {
    const int rc = mosquitto_username_pw_set(mosq_, opts_.credentials->user.c_str(), opts_.credentials->password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) throw OperationError("mqtt: cannot use the credentials: " + error_text(rc));
  }
  if (opts_.url.tls) {
    int rc = MOSQ_ERR_SUCCESS;
    if (opts_.ca_file.empty()) {
      rc = mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    } else {
      rc = mosquitto_tls_set(mosq_, opts_.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS)
      throw OperationError("mqtt: TLS set-up failed" +
                           (opts_.ca_file.empty() ? std::string() : " with CA file " + opts_.ca_file) + ": " +
                           error_text(rc));
  }
  mosquitto_connect_callback_set(mosq_, connect_cb);
  mosquitto_disconnect_callback_set(mosq_, disconnect_cb);
  mosquitto_message_callback_set(mosq_, message_cb);
  mosquitto_publish_callback_set(mosq_, publish_cb);
  mosquitto_subscribe_callback_set(mosq_, subscribe_cb);
  mosquitto_log_callback_set(mosq_, log_cb);
}

Bridge::~Bridge() {
  if (conn_ == Conn::Connected) stop(0.5);
}

void Bridge::ClientFree::operator()(mosquitto* m) const { mosquitto_destroy(m); }

// --- connection -------------------------------------------------------------------

void Bridge::start() {
  if (conn_ != Conn::Idle) return;
  attempt();
}

void Bridge::attempt() {
  conn_ = Conn::Connecting;
  refused_ = false;
  connect_deadline_ = clock_.monotonic() + kConnectTimeout;
  const int rc = attempted_ ? mosquitto_reconnect_async(mosq_)
                            : mosquitto_connect_async(mosq_, opts_.url.host.c_str(), opts_.url.port, kKeepalive);
  attempted_ = true;
  if (rc != MOSQ_ERR_SUCCESS) {
    log("mqtt: cannot connect to " + opts_.url.text() + ": " + error_text(rc) + take_library_error());
    schedule_retry();
  }
}

void Bridge::schedule_retry() {
  conn_ = Conn::Waiting;
  retry_at_ = clock_.monotonic() + retry_delay_;
  log("mqtt: reconnecting in " + seconds_text(retry_delay_));
  retry_delay_ = std::min(retry_delay_ * 2, kLastRetry);
}

void Bridge::on_connect(int rc) {
  if (rc != 0) {
    std::string line = "mqtt: broker " + opts_.url.text() + " refused the connection: " + mosquitto_connack_string(rc);
    if (rc == 4 || rc == 5)
      line += opts_.auth_file.empty() ? " (it may need --mqtt-auth FILE)"
                                      : " (check the user and password in " + opts_.auth_file + ")";
    log(line);
    refused_ = true;
    return;
  }
  conn_ = Conn::Connected;
  sets_subscribed_ = false;
  retry_delay_ = kFirstRetry;
  log("mqtt: connected to " + opts_.url.text() + " as " + base_);
  const std::string sets = base_ + "/channel/+/set/+";
  mosquitto_subscribe(mosq_, nullptr, sets.c_str(), 1);
  publish_all();
}

void Bridge::on_disconnect(int rc) {
  if (conn_ == Conn::Stopped || conn_ == Conn::Waiting || conn_ == Conn::Idle) return;
  if (conn_ == Conn::Connected)
    log("mqtt: connection to " + opts_.url.text() + " lost: " + error_text(rc) + take_library_error());
  else if (!refused_)
    log("mqtt: cannot connect to " + opts_.url.text() + ": " + error_text(rc) + take_library_error());
  schedule_retry();
}

void Bridge::io_result(int rc) {
  if (rc == MOSQ_ERR_SUCCESS) return;
  // The library reports most failures through the disconnect callback; what it
  // returns without one is handled the same way.
  on_disconnect(rc);
}

void Bridge::stop(double flush_seconds) {
  if (conn_ == Conn::Stopped) return;
  const bool was_connected = conn_ == Conn::Connected;
  if (was_connected) {
    int mid = 0;
    offline_sent_ = false;
    if (publish(base_ + "/status", "offline", true, 1, &mid)) offline_mid_ = mid;
    for (double waited = 0; offline_mid_ && !offline_sent_ && waited < flush_seconds; waited += 0.05)
      if (mosquitto_loop(mosq_, 50, 1) != MOSQ_ERR_SUCCESS) break;
  }
  conn_ = Conn::Stopped;
  mosquitto_disconnect(mosq_);
  if (was_connected) log("mqtt: disconnected from " + opts_.url.text());
}

// --- event loop ---------------------------------------------------------------------

int Bridge::socket() const { return conn_ == Conn::Connecting || conn_ == Conn::Connected ? mosquitto_socket(mosq_) : -1; }

bool Bridge::wants_write() const { return socket() >= 0 && mosquitto_want_write(mosq_); }

void Bridge::on_readable() {
  if (socket() < 0) return;
  io_result(mosquitto_loop_read(mosq_, 1));
  // What the callbacks queued (a subscription, the retained topics, results)
  // leaves now rather than after the next poll().
  if (wants_write()) on_writable();
}

void Bridge::on_writable() {
  if (socket() >= 0) io_result(mosquitto_loop_write(mosq_, 1));
}

void Bridge::service() {
  const double now = clock_.monotonic();
  if (conn_ == Conn::Waiting && now >= retry_at_) attempt();
  if (conn_ == Conn::Connecting && now >= connect_deadline_) {
    log("mqtt: no answer from " + opts_.url.text());
    schedule_retry();  // first: the disconnect reports back at once
    mosquitto_disconnect(mosq_);
  }
  if (conn_ == Conn::Connecting || conn_ == Conn::Connected) io_result(mosquitto_loop_misc(mosq_));
  observe_sets(now);
  if (conn_ != Conn::Connected) return;
  observe_table(now);
  if (now >= stats_at_ + kStatePeriod) {
    publish(base_ + "/stats", bus_stats_json(st_, stats_, clock_.wall()).dump(), true);
    stats_at_ = now;
  }
}

double Bridge::next_due() const {
  const double now = clock_.monotonic();
  double due = now + 1;  // keep-alive and the table are looked at every second at least
  if (conn_ == Conn::Waiting) due = std::min(due, retry_at_);
  for (const PendingSet& p : pending_) due = std::min(due, p.deadline);
  return due;
}

// --- publishing -------------------------------------------------------------------

bool Bridge::publish(const std::string& topic, const std::string& payload, bool retain, int qos, int* mid) {
  if (conn_ != Conn::Connected) return false;
  const int rc = mosquitto_publish(mosq_, mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
  return rc == MOSQ_ERR_SUCCESS;
}

// Everything retained, again: after a reconnect the broker may have lost it.
void Bridge::publish_all() {
  publish(base_ + "/status", "online", true, 1);
  if (link_ok_) publish(base_ + "/link", *link_ok_ ? "ok" : "lost", true, 1);
  for (Published& p : published_) p = Published{};
  // A channel kept off the network leaves nothing retained from earlier.
  for (int ch = 1; settings_ && ch <= kMaxChannels; ++ch) {
    if ((*settings_)[static_cast<std::size_t>(ch)].publish) continue;
    for (const char* what : {"/state", "/x", "/w"}) publish(channel_topic(base_, ch) + what, "", true, 1);
  }
  const double now = clock_.monotonic();
  observe_table(now);
  publish(base_ + "/stats", bus_stats_json(st_, stats_, clock_.wall()).dump(), true);
  stats_at_ = now;
}

bool Bridge::heard(int ch) const {
  return seen_[ch] || has_parameter_set(st_.par, ch) || st_.par(ch, kColMark) != kMarkNone;
}

void Bridge::observe_table(double now) {
  const ParTable& par = st_.par;
  for (int ch = std::max<int>(st_.bus_first, 1); ch <= st_.bus_last && ch <= kMaxChannels; ++ch) {
    // A change of a measured value means a reply was taken, even when the
    // link did not say so.
    const std::array<int16_t, 4> measured{par(ch, kColX), par(ch, kColY), par(ch, kColE3), par(ch, kColE4)};
    if (measured != measured_[ch]) {
      measured_[ch] = measured;
      seen_[ch] = true;
      last_reply_[ch] = clock_.wall();
    }
    if (!heard(ch)) continue;
    const ChannelSettings* set = settings_ ? &(*settings_)[static_cast<std::size_t>(ch)] : nullptr;
    if (set && !set->publish) continue;
    const double scale = set ? set->scale : 1.0;
    // A channel without a scale keeps its raw whole numbers.
    const auto value = [scale](int16_t raw) {
      return scale == 1.0 ? nlohmann::json(raw) : nlohmann::json(scaled_value(raw, scale));
    };
    Published& pub = published_[ch];
    // Compared in place: a pass that finds nothing new builds no text.
    const std::array<int16_t, 6> cells{par(ch, kColX), par(ch, kColW),  par(ch, kColY),
                                       par(ch, kColE3), par(ch, kColE4), par(ch, kColMark)};
    const bool changed = !pub.state || pub.state->cells != cells || pub.state->name != st_.chan_name[ch];
    // The time of the reply alone is no change.
    if (changed || now >= pub.state_at + kStatePeriod) {
      nlohmann::json state = channel_state(st_, ch, last_reply_[ch]);
      state["x"] = value(par(ch, kColX));
      state["w"] = value(par(ch, kColW));
      if (publish(channel_topic(base_, ch) + "/state", state.dump(), true, opts_.qos)) {
        pub.state = ChannelView{cells, st_.chan_name[ch]};
        pub.state_at = now;
      }
    }
    const int16_t x = par(ch, kColX);
    const int16_t w = par(ch, kColW);
    if (pub.x != x && publish(channel_topic(base_, ch) + "/x", value(x).dump(), true, opts_.qos)) pub.x = x;
    if (pub.w != w && publish(channel_topic(base_, ch) + "/w", value(w).dump(), true, opts_.qos)) pub.w = w;
    if (opts_.discovery && !pub.discovery && has_parameter_set(par, ch)) {
      const DiscoveryConfig configs[] = {discovery_x(st_, opts_.bus_id, ch), discovery_w(st_, opts_.bus_id, ch, opts_.writes)};
      pub.discovery = true;
      for (const DiscoveryConfig& c : configs) pub.discovery = publish(c.topic, c.config.dump(), true, 1) && pub.discovery;
    }
  }
}

void Bridge::settings_changed(bool discovery, bool writes) {
  // Configs the new switches no longer announce are removed; the others are
  // announced again with the new names by the next pass.
  for (int ch = 1; opts_.discovery && ch <= kMaxChannels; ++ch) {
    if (!published_[ch].discovery) continue;
    const bool off = !discovery || (settings_ && !(*settings_)[static_cast<std::size_t>(ch)].publish);
    std::vector<DiscoveryConfig> gone;
    if (off) gone.push_back(discovery_x(st_, opts_.bus_id, ch));
    if (off || writes != opts_.writes) gone.push_back(discovery_w(st_, opts_.bus_id, ch, opts_.writes));
    for (const DiscoveryConfig& c : gone) publish(c.topic, "", true, 1);
  }
  opts_.discovery = discovery;
  opts_.writes = writes;
  if (connected()) publish_all();
}

// --- link events ----------------------------------------------------------------------

void Bridge::on_reply_accepted(int channel) {
  if (channel < 1 || channel >= kChannelRows) return;
  last_reply_[channel] = clock_.wall();
  seen_[channel] = true;
  on_link(true);
}

void Bridge::on_link(bool ok) {
  if (link_ok_ == ok) return;
  link_ok_ = ok;
  publish(base_ + "/link", ok ? "ok" : "lost", true, 1);
}

void Bridge::on_write_result(int channel, bool verified) {
  std::vector<PendingSet> done;
  std::erase_if(pending_, [&](const PendingSet& p) {
    if (p.channel != channel) return false;
    done.push_back(p);
    return true;
  });
  for (const PendingSet& p : done) {
    const int16_t now_held = st_.par(p.channel, p.column);
    if (!verified) finish_set(p, false, "the controller did not take the change");
    else if (now_held == p.value) finish_set(p, true, "");
    else finish_set(p, false, "read back " + std::to_string(now_held));
  }
}

// --- sets ---------------------------------------------------------------------------------

void Bridge::on_message(const std::string& topic, const std::string& payload, bool retained) {
  // tempbus/BUS/channel/N/set/CODE
  const std::string prefix = base_ + "/channel/";
  if (!topic.starts_with(prefix)) return;
  const std::string rest = topic.substr(prefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string::npos || rest.compare(slash, 5, "/set/") != 0) return;
  const std::string channel_level = rest.substr(0, slash);
  const std::string code_level = rest.substr(slash + 5);
  if (code_level.find('/') != std::string::npos) return;

  SetDecision d = decide_set(st_, channel_level, code_level, payload, opts_.writes);
  // A retained set is one the broker kept from some time ago and hands out on
  // every subscription: taken, it would be written again after each reconnect,
  // over whatever was set since.
  if (retained) {
    d.accepted = false;
    d.reason = "a retained set is not taken; publish sets without the retain flag";
  }
  const std::string result_topic = prefix + channel_level + "/result";
  if (!d.accepted) {
    log("mqtt: set refused: channel " + channel_level + " " + d.code + ": " + d.reason);
    publish(result_topic, set_result(d.code, d.number, "refused", d.reason).dump(), false, 1);
    return;
  }
  // The last of several sets wins: an earlier one for the same line will not
  // be read back any more.
  std::vector<PendingSet> replaced;
  std::erase_if(pending_, [&](const PendingSet& p) {
    if (p.channel != d.channel || p.column != d.column) return false;
    replaced.push_back(p);
    return true;
  });
  for (const PendingSet& p : replaced) finish_set(p, false, "replaced by a later set");
  store_edit(st_.par, d.channel, d.column, d.value);
  pending_.push_back(PendingSet{d.channel, d.column, d.code, d.value, clock_.monotonic() + kVerifyTime});
  log("mqtt: set accepted: channel " + std::to_string(d.channel) + " " + d.code + " = " + std::to_string(d.value));
}

// A set is read back once the poll cycle is done with the channel: its mark has
// left "A" and "?". Then the table shows whether the value arrived.
void Bridge::observe_sets(double now) {
  std::vector<std::pair<PendingSet, std::string>> done;
  std::erase_if(pending_, [&](const PendingSet& p) {
    const int16_t mark = st_.par(p.channel, kColMark);
    if (mark != kMarkWrite && mark != kMarkVerify) {
      const int16_t held = st_.par(p.channel, p.column);
      done.emplace_back(p, held == p.value ? "" : "read back " + std::to_string(held));
      return true;
    }
    if (now >= p.deadline) {
      done.emplace_back(p, "no read-back with the value within 30 s");
      return true;
    }
    return false;
  });
  for (const auto& [p, reason] : done) finish_set(p, reason.empty(), reason);
}

void Bridge::finish_set(const PendingSet& p, bool verified, const std::string& reason) {
  if (!verified)
    log("mqtt: set not verified: channel " + std::to_string(p.channel) + " " + p.code + " = " +
        std::to_string(p.value) + ": " + reason);
  publish(channel_topic(base_, p.channel) + "/result",
          set_result(p.code, static_cast<double>(p.value), verified ? "verified" : "not verified", reason).dump(),
          false, 1);
}

// --- callbacks and log ---------------------------------------------------------------------

void Bridge::log(const std::string& line) const {
  if (!log_) return;
  // Topic levels come from the network: no control character reaches the journal.
  std::string clean = line;
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  log_(clean);
}

void Bridge::connect_cb(mosquitto*, void* self, int rc) { static_cast<Bridge*>(self)->on_connect(rc); }
void Bridge::disconnect_cb(mosquitto*, void* self, int rc) { static_cast<Bridge*>(self)->on_disconnect(rc); }

void Bridge::message_cb(mosquitto*, void* self, const mosquitto_message* msg) {
  const char* data = static_cast<const char*>(msg->payload);
  static_cast<Bridge*>(self)->on_message(msg->topic, std::string(data ? data : "", static_cast<std::size_t>(msg->payloadlen)),
                                         msg->retain);
}

void Bridge::publish_cb(mosquitto*, void* self, int mid) {
  auto* b = static_cast<Bridge*>(self);
  if (b->offline_mid_ == mid) b->offline_sent_ = true;
}

void Bridge::subscribe_cb(mosquitto*, void* self, int, int, const int*) {
  static_cast<Bridge*>(self)->sets_subscribed_ = true;
}

std::string Bridge::take_library_error() {
  std::string e = std::move(library_error_);
  library_error_.clear();
  return e.empty() ? e : " (" + e + ")";
}

void Bridge::log_cb(mosquitto*, void* self, int level, const char* text) {
  // The library's own errors (TLS handshake, certificates) name what failed:
  // while connecting they join the line that reports the failed attempt.
  if (level != MOSQ_LOG_ERR) return;
  auto* b = static_cast<Bridge*>(self);
  if (b->conn_ == Conn::Connecting) {
    if (!b->library_error_.empty()) b->library_error_ += "; ";
    b->library_error_ += text;
  } else {
    b->log(std::string("mqtt: ") + text);
  }
}

}  // namespace tempbus
