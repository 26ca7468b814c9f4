#include "bridge/bridge.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "documents/channel_documents.h"
#include "documents/documents.h"
#include "documents/journal_document.h"
#include "link/link.h"
#include "link/remote_set.h"
#include "platform/errors.h"
#include "state/edit.h"
#include "state/state.h"

namespace tempbus {
namespace {

using nlohmann::json;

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

std::vector<std::string> levels_of(const std::string& s) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const auto slash = s.find('/', from);
    out.push_back(s.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) return out;
    from = slash + 1;
  }
}

// The state's key of a pending set's column.
const char* pending_key(int column) {
  if (column == kColW) return "w";
  if (column == kColLMinus) return "l_minus";
  return "l_plus";
}

// The values of the sets to channel `ch` not yet read back, scaled, under
// their state's keys ({"w": 25.5}).
template <class PendingSets>
json pending_json(const PendingSets& sets, int ch, double scale) {
  json waiting = json::object();
  for (const auto& p : sets)
    if (p.channel == ch) waiting[pending_key(p.column)] = scaled_number(p.value, scale);
  return waiting;
}

// Its text into `out`: "{}" without a tree when nothing waits.
template <class PendingSets>
void pending_text(std::string& out, const PendingSets& sets, int ch, double scale) {
  out = "{}";
  for (const auto& p : sets)
    if (p.channel == ch) {
      out = pending_json(sets, ch, scale).dump();
      return;
    }
}

// Holds back the socket's segments while on: what a wake-up publishes (the
// states, x and w of the channels read) leaves in as few segments as fit,
// once it is switched off, rather than one segment per message.
void hold_segments(int socket, bool on) {
  const int value = on ? 1 : 0;
  if (socket >= 0) ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

// Home Assistant's birth and last-will topic.
const std::string kHomeAssistantStatus = "homeassistant/status";

// Whether the history keeps the readings and the journal: {"state": "kept",
// "file"}, {"state": "failed", "file", "reason"} or {"state": "off"}.
json history_info(const JournalKeeping& k) {
  json h{{"state", keeping_name(k.state)}};
  if (k.state != JournalKeeping::State::off) h["file"] = k.file;
  if (k.state == JournalKeeping::State::failed) h["reason"] = k.reason;
  return h;
}

// Who sent a set or an acknowledgement, as its MQTT 5 user properties name
// them: "user@client_id", either alone, or empty.
std::string sender_of(const mqtt5__property* props) {
  std::string user, client;
  char* name = nullptr;
  char* value = nullptr;
  for (const mqtt5__property* p = mosquitto_property_read_string_pair(props, MQTT_PROP_USER_PROPERTY, &name, &value, false);
       p != nullptr; p = mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &name, &value, true)) {
    const std::string n = name ? name : "";
    std::string v = value ? value : "";
    std::free(name);
    std::free(value);
    name = value = nullptr;
    if (v.size() > kMaxSetId) v.resize(kMaxSetId);
    if (n == "user" && user.empty()) user = v;
    else if (n == "client_id" && client.empty()) client = v;
  }
  if (!user.empty() && !client.empty()) return user + "@" + client;
  return user.empty() ? client : user;
}

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

}  // namespace

Bridge::Bridge(Core& core, Clock& clock, BridgeOptions opts, LogSink log)
    : core_(core), st_(core.st), clock_(clock), opts_(std::move(opts)), log_(std::move(log)) {
  check_bus_id(opts_.bus_id);
  base_ = "tempbus/" + opts_.bus_id;
  instance_ = opts_.instance.empty() ? host_name() + ":" + std::to_string(::getpid()) : opts_.instance;
  started_ = iso_time(clock_.wall());
  init_library();
  make_client();
  core_.sets.allow(SetOrigin::mqtt, opts_.writes, "writes are off (the gateway runs without --mqtt-write)");
  sets_listener_ = core_.sets.listen([this](const SetRecord& r) { on_set_ended(r); });
  journal_listener_ = core_.journal.listen([this](const JournalEntry& e) { on_journal(e); });
}

Bridge::~Bridge() {
  core_.sets.unlisten(sets_listener_);
  core_.journal.unlisten(journal_listener_);
  if (conn_ == Conn::Connected) stop(0.5);
}

void Bridge::ClientFree::operator()(mosquitto* m) const { mosquitto_destroy(m); }

// A new client for each attempt: a TLS context or a protocol version of a
// failed attempt would otherwise stay with the next one.
void Bridge::make_client() {
  // The client id names the instance: two gateways of one bus id must not
  // take each other's session over.
  const std::string client_id = "tempbus-" + opts_.bus_id + "-" + instance_;
  client_.reset(mosquitto_new(client_id.c_str(), true, this));
  mosq_ = client_.get();
  acked_.clear();  // a new client counts its message ids afresh
  if (mosq_ == nullptr) throw OperationError("mqtt: cannot create the client: " + std::string(std::strerror(errno)));
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, v311_ ? MQTT_PROTOCOL_V311 : MQTT_PROTOCOL_V5);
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
  mosquitto_connect_v5_callback_set(mosq_, connect_cb);
  mosquitto_disconnect_v5_callback_set(mosq_, disconnect_cb);
  mosquitto_message_v5_callback_set(mosq_, message_cb);
  mosquitto_publish_v5_callback_set(mosq_, publish_cb);
  mosquitto_subscribe_v5_callback_set(mosq_, subscribe_cb);
  mosquitto_log_callback_set(mosq_, log_cb);
}

// --- connection -------------------------------------------------------------------

void Bridge::start() {
  if (conn_ != Conn::Idle) return;
  attempt();
}

void Bridge::attempt() {
  try {
    make_client();
  } catch (const OperationError& e) {
    log(e.what());
    schedule_retry();
    return;
  }
  conn_ = Conn::Connecting;
  refused_ = false;
  connect_deadline_ = clock_.monotonic() + kConnectTimeout;
  const int rc = mosquitto_connect_async(mosq_, opts_.url.host.c_str(), opts_.url.port, kKeepalive);
  if (rc != MOSQ_ERR_SUCCESS) {
    const bool refused = rc == MOSQ_ERR_ERRNO && errno == ECONNREFUSED;
    log("mqtt: " + std::string(refused ? "broker " + opts_.url.text() + " refused the connection: " : "cannot connect to " + opts_.url.text() + ": ") +
        error_text(rc) + take_library_error());
    schedule_retry();
  }
}

void Bridge::schedule_retry(bool quiet) {
  conn_ = Conn::Waiting;
  sets_subscribed_ = false;
  retry_at_ = clock_.monotonic() + retry_delay_;
  if (!quiet) log("mqtt: reconnecting in " + seconds_text(retry_delay_));
  retry_delay_ = std::min(retry_delay_ * 2, kLastRetry);
}

void Bridge::on_connect(int rc) {
  if (rc != 0) {
    if (!v311_ && (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == CONNACK_REFUSED_PROTOCOL_VERSION)) {
      v311_ = true;
      log("mqtt: broker " + opts_.url.text() +
          " does not speak MQTT 5; using 3.1.1 (a retained set published while connected is then taken)");
      refused_ = true;
      retry_delay_ = kFirstRetry;
      retry_at_ = clock_.monotonic();
      conn_ = Conn::Waiting;
      return;
    }
    std::string line = "mqtt: broker " + opts_.url.text() + " refused the connection: " +
                       (v311_ ? mosquitto_connack_string(rc) : mosquitto_reason_string(rc));
    if (rc == 4 || rc == 5 || rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD || rc == MQTT_RC_NOT_AUTHORIZED)
      line += opts_.auth_file.empty() ? " (it may need --mqtt-auth FILE)"
                                      : " (check the user and password in " + opts_.auth_file + ")";
    log(line);
    refused_ = true;
    return;
  }
  // First the retained status and info of the bus: is another instance online?
  // A second subscription's acknowledgement comes after the retained messages
  // of the first, so its arrival ends the look.
  conn_ = Conn::Checking;
  other_status_.reset();
  other_instance_.reset();
  const std::string status = base_ + "/status";
  const std::string info = base_ + "/bridge/info";
  char* topics[] = {const_cast<char*>(status.c_str()), const_cast<char*>(info.c_str())};
  mosquitto_subscribe_multiple(mosq_, nullptr, 2, topics, 1, 0, nullptr);
  const std::string probe = base_ + "/bridge/check";
  mosquitto_subscribe(mosq_, &check_mid_, probe.c_str(), 0);
}

void Bridge::decide_instance() {
  const std::string other = other_instance_.value_or("");
  const bool other_online = other_status_ == "online" && other != instance_;
  if (!other_online) {
    if (standby_) log("mqtt: bus id " + opts_.bus_id + " is free again; publishing");
    standby_ = false;
    standby_named_.clear();
    activate();
    return;
  }
  const std::string named = other.empty() ? "an instance without bridge/info" : other;
  if (!standby_ || standby_named_ != named)
    log("mqtt: bus id " + opts_.bus_id + " is in use by instance " + named +
        " (online); polling without publishing until it is free");
  standby_ = true;
  standby_named_ = named;
  leave_ = true;  // once out of the library's callback, where a packet would wait
}

// A clean disconnect: the broker drops our will, so status does not flap.
void Bridge::leave_for_standby() {
  leave_ = false;
  // First: the library reports a disconnect of our own asking at once, and
  // it is no failed attempt.
  schedule_retry(true);
  mosquitto_disconnect(mosq_);
}

void Bridge::activate() {
  conn_ = Conn::Connected;
  sets_subscribed_ = false;
  retry_delay_ = kFirstRetry;
  log("mqtt: connected to " + opts_.url.text() + " as " + base_ + " (MQTT " + protocol() + ")");
  // v5: everything under channel/ but our own publications, retain flags as
  // published: a retained set is known as one even when it arrives live.
  sets_topics_ = v311_ ? std::vector<std::string>{base_ + "/channel/+/set/#", base_ + "/channel/+/get"}
                       : std::vector<std::string>{base_ + "/channel/#"};
  sets_topics_.push_back(discovery_filter(opts_.bus_id));
  sets_topics_.push_back(base_ + "/alarm/ack");
  std::vector<char*> topics;
  for (std::string& t : sets_topics_) topics.push_back(t.data());
  mosquitto_subscribe_multiple(mosq_, &sets_mid_, static_cast<int>(topics.size()), topics.data(), 1,
                               v311_ ? 0 : MQTT_SUB_OPT_NO_LOCAL | MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
  if (opts_.discovery) subscribe_birth();
  publish_all();
  if (!abandoned_told_) tell_abandoned();
}

// The sets of this face that an earlier run stored and never saw end: each
// gets its result, once, where a result of it was awaited.
void Bridge::tell_abandoned() {
  abandoned_told_ = true;
  for (const AbandonedSet& a : core_.sets.abandoned()) {
    if (a.origin != SetOrigin::mqtt) continue;
    const double scale = a.channel >= 1 && a.channel <= kMaxChannels ? core_.settings[static_cast<std::size_t>(a.channel)].scale : 1.0;
    std::optional<double> value;
    if (a.value) value = scaled_value(static_cast<int16_t>(*a.value), scale);
    const json result = set_result(a.code, value, "abandoned",
                                   "the gateway stopped before the set was read back; it is not written again",
                                   a.ref.empty() ? std::nullopt : std::optional<std::string>(a.ref));
    publish(channel_topic(base_, a.channel) + "/result", result.dump(), false, 1);
  }
}

// Every journal entry as it is taken, the same object `tempbus journal` prints.
void Bridge::on_journal(const JournalEntry& e) { publish(base_ + "/events", journal_json(e), false, 1); }

// Home Assistant announces its start on homeassistant/status: the configs
// are published again then, as it has forgotten those it was not kept.
void Bridge::subscribe_birth() { mosquitto_subscribe(mosq_, &birth_mid_, kHomeAssistantStatus.c_str(), 1); }

void Bridge::on_subscribed(int mid, int count, const int* granted) {
  if (conn_ == Conn::Checking && mid == check_mid_) return decide_instance();
  if (mid != sets_mid_ && mid != birth_mid_) return;
  // A granted QoS of 0x80 and above is the broker's refusal (v5: its reason code).
  bool all = true;
  for (int i = 0; i < count; ++i) {
    if (granted[i] < 0x80) continue;
    all = false;
    const std::string filter = mid == birth_mid_ ? kHomeAssistantStatus
                               : static_cast<std::size_t>(i) < sets_topics_.size() ? sets_topics_[static_cast<std::size_t>(i)]
                                                                                   : "?";
    name_refusal("subscription to", filter, granted[i]);
  }
  if (mid == sets_mid_) sets_subscribed_ = all;
}

// A refusal by the broker is named once per topic, with its reason code: an
// ACL that does not fit the bus id refuses everything while the connection
// itself looks well.
void Bridge::name_refusal(const std::string& what, const std::string& topic, int reason) {
  if (!refusals_named_.insert(what + " " + topic).second) return;
  const std::string text = v311_ ? "refused" : mosquitto_reason_string(reason);
  throttled(broker_refusal_log_, "mqtt: broker " + opts_.url.text() + " refused the " + what + " " + topic + ": " +
                                     text + " (reason code " + std::to_string(reason) +
                                     "); check its ACL for the user of bus id " + opts_.bus_id);
}

void Bridge::on_published(int mid, int reason) {
  stop_mids_.erase(mid);
  const auto it = acked_.find(mid);
  if (it == acked_.end()) return;
  if (reason >= 0x80) name_refusal("publish to", it->second, reason);
  acked_.erase(it);
}

void Bridge::on_disconnect(int rc) {
  if (conn_ == Conn::Stopped || conn_ == Conn::Waiting || conn_ == Conn::Idle) return;
  if (conn_ == Conn::Connected)
    log("mqtt: connection to " + opts_.url.text() + " lost: " + error_text(rc) + take_library_error());
  else if (!refused_ && rc == MOSQ_ERR_ERRNO && errno == ECONNREFUSED)
    log("mqtt: broker " + opts_.url.text() + " refused the connection: " + error_text(rc));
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
    // Every channel and the line first, then the gateway itself: a consumer
    // that sees status offline has seen the rest. The library may send a
    // message past those still waiting for a slot, so status goes once the
    // broker has taken them.
    // Real time: this is a wait on the network, whatever clock the bus runs on.
    using Steady = std::chrono::steady_clock;
    const auto flush = [&](Steady::time_point until) {
      while (!stop_mids_.empty() && Steady::now() < until)
        if (mosquitto_loop(mosq_, 50, 1) != MOSQ_ERR_SUCCESS) break;
    };
    const auto deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(flush_seconds));
    auto publish_tracked = [&](const std::string& topic, const char* payload) {
      int mid = 0;
      if (publish(topic, payload, true, 1, &mid)) stop_mids_.insert(mid);
    };
    for (int ch = std::max<int>(st_.bus_first, 1); ch <= st_.bus_last && ch <= kMaxChannels; ++ch)
      if (core_.settings[ch].publish) publish_tracked(channel_topic(base_, ch) + "/availability", "offline");
    publish_tracked(base_ + "/link", "lost");
    flush(deadline);
    stop_mids_.clear();
    publish_tracked(base_ + "/status", "offline");
    flush(deadline + std::chrono::milliseconds(500));
  }
  conn_ = Conn::Stopped;
  mosquitto_disconnect(mosq_);
  if (was_connected) log("mqtt: disconnected from " + opts_.url.text());
}

// --- event loop ---------------------------------------------------------------------

int Bridge::socket() const {
  return conn_ == Conn::Connecting || conn_ == Conn::Checking || conn_ == Conn::Connected ? mosquitto_socket(mosq_)
                                                                                        : -1;
}

// While connecting, the socket is waited on for writing too: a broker that
// refuses the connection is known when the socket turns writable.
bool Bridge::wants_write() const {
  return socket() >= 0 && (conn_ == Conn::Connecting || mosquitto_want_write(mosq_));
}

void Bridge::on_readable() {
  if (socket() < 0) return;
  io_result(mosquitto_loop_read(mosq_, 1));
  if (leave_) return leave_for_standby();
  // What the callbacks queued (a subscription, the retained topics, results)
  // leaves now rather than after the next poll().
  if (wants_write()) on_writable();
}

void Bridge::on_writable() {
  if (socket() < 0) return;
  if (conn_ == Conn::Connecting) {
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(mosquitto_socket(mosq_), SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error != 0) {
      log("mqtt: " + std::string(error == ECONNREFUSED ? "broker " + opts_.url.text() + " refused the connection: "
                                                       : "cannot connect to " + opts_.url.text() + ": ") +
          std::strerror(error));
      refused_ = true;
      schedule_retry();
      mosquitto_disconnect(mosq_);
      return;
    }
    if (!mosquitto_want_write(mosq_)) return;
  }
  io_result(mosquitto_loop_write(mosq_, 1));
}

void Bridge::service() {
  const double now = clock_.monotonic();
  if (conn_ == Conn::Waiting && now >= retry_at_) attempt();
  if ((conn_ == Conn::Connecting || conn_ == Conn::Checking) && now >= connect_deadline_) {
    log("mqtt: no answer from " + opts_.url.text());
    schedule_retry();  // first: the disconnect reports back at once
    mosquitto_disconnect(mosq_);
  }
  if (conn_ == Conn::Connecting || conn_ == Conn::Checking || conn_ == Conn::Connected)
    io_result(mosquitto_loop_misc(mosq_));
  core_.sets.service();
  flush_throttle(refused_log_, "sets refused", now);
  flush_throttle(stray_log_, "messages on set or get topics that are no set or get", now);
  flush_throttle(accepted_log_, "sets accepted", now);
  flush_throttle(unverified_log_, "sets not verified", now);
  flush_throttle(broker_refusal_log_, "topics refused by the broker", now);
  if (conn_ != Conn::Connected) return;
  observe_table(now);
  observe_gets(now);
  publish_info();
  if (now >= stats_at_ + kStatePeriod) {
    publish(base_ + "/stats", bus_stats_json(st_, core_.link.traffic, clock_.wall()).dump(), true);
    stats_at_ = now;
  }
}

double Bridge::next_due() const {
  const double now = clock_.monotonic();
  double due = now + 1;  // keep-alive and the table are looked at every second at least
  if (conn_ == Conn::Waiting) due = std::min(due, retry_at_);
  due = std::min(due, core_.sets.next_due());
  return due;
}

// --- publishing -------------------------------------------------------------------

bool Bridge::publish(const std::string& topic, const std::string& payload, bool retain, int qos, int* mid,
                     const std::optional<Reply>& reply) {
  if (conn_ != Conn::Connected) return false;
  int own_mid = 0;
  if (mid == nullptr) mid = &own_mid;
  mosquitto_property* props = nullptr;
  if (reply && !reply->correlation.empty())
    mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, reply->correlation.data(),
                                  static_cast<uint16_t>(reply->correlation.size()));
  const int rc = mosquitto_publish_v5(mosq_, mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                                      retain, v311_ ? nullptr : props);
  mosquitto_property_free_all(&props);
  // A QoS 1 publish is acknowledged with a reason code: a refusal is named by its topic.
  if (rc == MOSQ_ERR_SUCCESS && qos > 0 && !v311_ && acked_.size() < kMaxUnacknowledged) acked_[*mid] = topic;
  return rc == MOSQ_ERR_SUCCESS;
}

// Everything retained, again: after a reconnect the broker may have lost it.
void Bridge::publish_all() {
  publish(base_ + "/status", "online", true, 1);
  info_published_.clear();
  publish_info();
  if (link_ok_) publish(base_ + "/link", *link_ok_ ? "ok" : "lost", true, 1);
  for (Published& p : published_) p = Published{};
  announced_ = announced_topics();
  // A channel kept off the network leaves nothing retained from earlier (its
  // discovery configs go when the broker hands them to our subscription).
  for (int ch = 1; ch <= kMaxChannels; ++ch) {
    if (core_.settings[static_cast<std::size_t>(ch)].publish) continue;
    for (const char* what : {"/state", "/x", "/w", "/availability"}) publish(channel_topic(base_, ch) + what, "", true, 1);
  }
  const double now = clock_.monotonic();
  if (opts_.discovery) {
    const DiscoveryConfig g = discovery_gateway(opts_.bus_id, opts_.version);
    publish(g.topic, g.config.dump(), true, 1);
  }
  observe_table(now);
  publish(base_ + "/stats", bus_stats_json(st_, core_.link.traffic, clock_.wall()).dump(), true);
  stats_at_ = now;
}

// Made again only when what it is made of changed since it went out.
void Bridge::publish_info() {
  const InfoInputs inputs{st_.bus_first, st_.bus_last, opts_.writes, opts_.discovery, v311_};
  if (!info_published_.empty() && inputs == info_inputs_) return;
  const BridgeLine& line = opts_.line;
  const json info{
      {"version", opts_.version},
      {"bus_id", opts_.bus_id},
      {"instance", instance_},
      {"started", started_},
      {"line", {{"device", line.device}, {"pace", line.pace}, {"echo", line.echo}, {"rs485", line.rs485}}},
      {"channels", {{"first", st_.bus_first}, {"last", st_.bus_last}}},
      {"writes", opts_.writes},
      {"discovery", opts_.discovery},
      {"protocol", protocol()},
      {"history", history_info(core_.journal.state())},
  };
  std::string text = info.dump();
  if (text != info_published_ && !publish(base_ + "/bridge/info", text, true, 1)) return;
  info_published_ = std::move(text);
  info_inputs_ = inputs;
}

// The channel as the network sees it: named as on every face of the network
// (network_name); a set not yet read back leaves the controller's value in
// place and stands in `pending`.
ChannelReport Bridge::report(int ch) const {
  ChannelReport r = channel_report(st_, core_.link, core_.settings, ch, clock_.monotonic());
  r.name = network_name(st_, r, opts_.bus_id);
  for (const PendingSet& p : pending_) {
    if (p.channel != ch) continue;
    (p.column == kColW ? r.w : p.column == kColLMinus ? r.l_minus : r.l_plus) = p.before;
  }
  return r;
}

// A reading first seen now: its wall time is taken once, from the link's
// stamp, and never before the one of the reading it follows.
bool Bridge::note_arrivals(int ch, double now) {
  const ChannelFreshness& f = core_.link.fresh[static_cast<std::size_t>(ch)];
  Arrivals& a = arrivals_[static_cast<std::size_t>(ch)];
  bool fresh = false;
  std::optional<double> wall;  // read only when a reading is new
  auto note = [&](const std::optional<double>& stamp, std::optional<double>& seen, std::optional<double>& at) {
    if (!stamp || stamp == seen) return;
    seen = stamp;
    if (!wall) wall = wall_seconds(clock_.wall());
    const double t = *wall - std::max(0.0, now - *stamp);
    at = at ? std::max(*at, t) : t;
    fresh = true;
  };
  note(f.values, a.values_stamp, a.wall.values);
  note(f.params, a.params_stamp, a.wall.params);
  return fresh;
}


bool Bridge::publish_state(int ch, double now) {
  note_arrivals(ch, now);
  const ChannelReport r = report(ch);
  pending_text(pending_text_, pending_, ch, r.scale);
  const ReadingTimes& times = arrivals_[static_cast<std::size_t>(ch)].wall;
  format_channel_state(state_text_, r, times, pending_text_);
  Published& pub = published_[static_cast<std::size_t>(ch)];
  if (publish(channel_topic(base_, ch) + "/state", state_text_, true, opts_.qos)) {
    format_channel_state(pub.state, r, times, pending_text_, {.times = false, .x = !opts_.deadband});
    const std::optional<int16_t> x = r.measured_x();
    pub.x_value = x ? std::optional<double>(scaled_value(*x, r.scale)) : std::nullopt;
    pub.state_at = now;
    return true;
  }
  return false;
}

// Every channel's report is taken at each wake-up; one whose report (its
// ages left out), pending sets or readings changed since it was last weighed,
// or whose state is due again, is weighed against what was last published,
// by its state's text without the times, rendered into reused buffers; the
// discovery configs are built again only when what they are built from
// changed. The limits the configs name are the parameter view's, the same
// for every run. A channel whose publishes did not all go out is weighed
// again at the next wake-up.
void Bridge::observe_table(double now) {
  bool holding = false;  // the socket's segments are held back for the publishes of this pass
  for (int ch = std::max<int>(st_.bus_first, 1); ch <= st_.bus_last && ch <= kMaxChannels; ++ch) {
    const bool reading = note_arrivals(ch, now);
    ChannelReport r = report(ch);
    if (!r.publish) continue;
    on_network_[static_cast<std::size_t>(ch)] = true;
    Published& pub = published_[static_cast<std::size_t>(ch)];
    r.values_age.reset();
    r.params_age.reset();
    pending_text(pending_text_, pending_, ch, r.scale);
    const bool heard = r.has_values || r.has_params;
    if (!reading && pub.weighed && *pub.weighed == r && pub.weighed_pending == pending_text_ &&
        !(heard && now >= pub.state_at + kStatePeriod))
      continue;
    if (!holding) {
      holding = true;
      hold_segments(mosquitto_socket(mosq_), true);
    }
    bool sent = true;  // everything the channel called for went out
    const std::string topic = channel_topic(base_, ch);
    if (pub.available != r.available) {
      if (publish(topic + "/availability", r.available ? "online" : "offline", true, 1)) pub.available = r.available;
      else sent = false;
    }
    // A channel silent from the start is announced too: shown unavailable
    // rather than missing.
    if (opts_.discovery) {
      std::string inputs = discovery_inputs(st_, r, opts_.writes);
      if (pub.discovery.empty() || inputs != pub.discovery_inputs) {
        const std::vector<DiscoveryConfig> configs = discovery_channel(st_, r, opts_.bus_id, opts_.writes);
        std::string all;
        for (const DiscoveryConfig& c : configs) all += c.config.dump();
        bool current = all == pub.discovery;
        if (!current) {
          bool ok = true;
          for (const DiscoveryConfig& c : configs) ok = publish(c.topic, c.config.dump(), true, 1) && ok;
          if (ok) pub.discovery = std::move(all);
          current = ok;
        }
        if (current) pub.discovery_inputs = std::move(inputs);
        else sent = false;
      }
    }
    // Nothing else of a channel never heard: its availability says it is away.
    if (heard) {
      format_channel_state(state_key_, r, arrivals_[static_cast<std::size_t>(ch)].wall, pending_text_,
                           {.times = false, .x = !opts_.deadband});
      const std::optional<int16_t> x = r.measured_x();
      bool changed = state_key_ != pub.state;
      if (opts_.deadband) {
        const std::optional<double> xv = x ? std::optional<double>(scaled_value(*x, r.scale)) : std::nullopt;
        changed = changed || xv.has_value() != pub.x_value.has_value() ||
                  (xv && std::fabs(*xv - *pub.x_value) > *opts_.deadband);
      } else {
        changed = changed || reading;  // each reading reaches the subscriber
      }
      if ((changed || now >= pub.state_at + kStatePeriod) && !publish_state(ch, now)) sent = false;
      // The plain topics carry only values read; a failed sensor clears x.
      number_text_.clear();
      if (x) append_scaled_number(number_text_, *x, r.scale);
      if (r.has_values && pub.x != number_text_) {
        if (publish(topic + "/x", number_text_, true, opts_.qos)) pub.x = number_text_;
        else sent = false;
      }
      number_text_.clear();
      append_scaled_number(number_text_, r.w, r.scale);
      if (r.has_params && pub.w != number_text_) {
        if (publish(topic + "/w", number_text_, true, opts_.qos)) pub.w = number_text_;
        else sent = false;
      }
    }
    if (sent) {
      pub.weighed = std::move(r);
      pub.weighed_pending = pending_text_;
    } else {
      pub.weighed.reset();
    }
  }
  if (holding) hold_segments(mosquitto_socket(mosq_), false);
}

// Every retained topic of a channel taken off the network, at once.
void Bridge::clear_channel(int ch) {
  const std::string topic = channel_topic(base_, ch);
  for (const char* what : {"/state", "/x", "/w", "/availability"}) publish(topic + what, "", true, 1);
  for (bool writes : {false, true})
    for (const std::string& t : discovery_topics(opts_.bus_id, ch, writes)) publish(t, "", true, 1);
  on_network_[static_cast<std::size_t>(ch)] = false;
  published_[static_cast<std::size_t>(ch)] = Published{};
}

void Bridge::settings_changed(bool discovery, bool writes, std::optional<double> deadband) {
  // The channel settings have changed already: what was announced is the
  // bridge's own record. Configs the new switches and settings no longer
  // announce are removed, a channel taken off the network loses every
  // retained topic, and everything else is published again, with the new names.
  const std::set<std::string> before = announced_;
  const bool birth = discovery && !opts_.discovery;
  opts_.discovery = discovery;
  opts_.writes = writes;
  core_.sets.allow(SetOrigin::mqtt, writes, "writes are off (the gateway runs without --mqtt-write)");
  opts_.deadband = deadband;
  announced_ = announced_topics();
  if (!connected()) return;
  for (int ch = 1; ch <= kMaxChannels; ++ch)
    if (on_network_[static_cast<std::size_t>(ch)] && !core_.settings[static_cast<std::size_t>(ch)].publish)
      clear_channel(ch);
  for (const std::string& t : before)
    if (!announced_.contains(t)) publish(t, "", true, 1);
  if (birth) subscribe_birth();
  publish_all();
}

std::set<std::string> Bridge::announced_topics() const {
  std::set<std::string> out;
  if (!opts_.discovery) return out;
  out.insert(discovery_gateway(opts_.bus_id, opts_.version).topic);
  for (int ch = std::max<int>(st_.bus_first, 1); ch <= st_.bus_last && ch <= kMaxChannels; ++ch)
    if (core_.settings[ch].publish)
      for (std::string& t : discovery_topics(opts_.bus_id, ch, opts_.writes)) out.insert(std::move(t));
  return out;
}

// --- link events ----------------------------------------------------------------------

void Bridge::on_link(bool ok) {
  if (link_ok_ == ok) return;
  link_ok_ = ok;
  publish(base_ + "/link", ok ? "ok" : "lost", true, 1);
}

// --- messages -----------------------------------------------------------------------------

void Bridge::on_message(const std::string& topic, const std::string& payload, bool retained,
                        const std::optional<Reply>& reply, const std::string& who) {
  if (topic == kHomeAssistantStatus) {
    // A retained birth came with the subscription, just after the configs went out.
    if (payload == "online" && !retained && conn_ == Conn::Connected && opts_.discovery) announce_discovery();
    return;
  }
  if (topic.starts_with("homeassistant/")) return on_discovery_config(topic, payload, retained);
  if (conn_ == Conn::Checking) {
    if (topic == base_ + "/status") other_status_ = payload;
    else if (topic == base_ + "/bridge/info") {
      const json info = json::parse(payload, nullptr, false);
      other_instance_.reset();
      if (info.is_object() && info.contains("instance") && info["instance"].is_string())
        other_instance_ = info["instance"].get<std::string>();
    }
    return;
  }
  if (topic == base_ + "/alarm/ack") {
    if (conn_ == Conn::Connected) on_ack(topic, payload, retained, who);
    return;
  }
  const std::string prefix = base_ + "/channel/";
  if (!topic.starts_with(prefix) || conn_ != Conn::Connected) return;
  const std::vector<std::string> levels = levels_of(topic.substr(prefix.size()));
  if (levels.size() == 3 && levels[1] == "set") return on_set(levels[0], levels[2], topic, payload, retained, reply, who);
  if (levels.size() == 2 && levels[1] == "get") return on_get(levels[0], topic, retained);
  // Our own topics (state, x, w, result, ...) as the broker retained them.
  if (std::find(levels.begin(), levels.end(), "set") == levels.end() &&
      std::find(levels.begin(), levels.end(), "get") == levels.end())
    return;
  if (payload.empty()) return;  // a retained message cleared
  throttled(stray_log_,
            "mqtt: ignored a message on " + topic + ": a set is channel/N/set/CODE, a get channel/N/get");
}

void Bridge::on_set(const std::string& channel_level, const std::string& code_level, const std::string& topic,
                    const std::string& payload, bool retained, const std::optional<Reply>& reply,
                    const std::string& who) {
  // An empty payload clears a retained set: nothing to do.
  if (payload.empty()) return;
  // A retained set is one the broker kept from some time ago and hands out on
  // every subscription: taken, it would be written again after each reconnect,
  // over whatever was set since. It is cleared, so that no one gets it again.
  SetDecision d;
  if (retained) {
    d = read_set(st_, channel_level, code_level, payload);
    d.accepted = false;
    d.reason = "a retained set is not taken; publish sets without the retain flag";
    core_.sets.reject(SetRequest{SetOrigin::mqtt, who, d.channel, d.column, 0, d.id.value_or("")},
                      SetRefusal::malformed, d.reason);
    publish(topic, "", true, 1);
  } else {
    d = take_set(core_, channel_level, code_level, payload, who);
  }
  if (!d.accepted) {
    throttled(refused_log_, "mqtt: set refused: channel " + channel_level + " " + d.code + ": " + d.reason);
    const json result = set_result(d.code, d.number, "refused", d.reason, d.id);
    publish(base_ + "/channel/" + channel_level + "/result", result.dump(), false, 1);
    send_result(result.dump(), reply);
    return;
  }
  // An earlier set of the same line was told "replaced by a later set" by
  // the service as this one was stored; its controller's value stands.
  const double scale = core_.settings[static_cast<std::size_t>(d.channel)].scale;
  pending_.push_back(PendingSet{d.ticket, d.channel, d.column, d.code, d.value, d.before, scale, d.id, reply});
  throttled(accepted_log_, "mqtt: set accepted: channel " + std::to_string(d.channel) + " " + d.code + " = " +
                               scaled_number(d.value, scale).dump());
}

// An acknowledgement of an alarm: its id as the payload, a number or
// {"id": N}. It is a write of the bridge's: taken only with writes on.
void Bridge::on_ack(const std::string& topic, const std::string& payload, bool retained, const std::string& who) {
  if (payload.empty()) return;
  if (retained) {
    // A retained acknowledgement would come again on every connection.
    publish(topic, "", true, 1);
    return;
  }
  std::string why;
  std::optional<AlarmId> id;
  const json j = json::parse(payload, nullptr, false);
  if (j.is_number_unsigned()) id = j.get<AlarmId>();
  else if (j.is_object() && j.contains("id") && j["id"].is_number_unsigned()) id = j["id"].get<AlarmId>();
  if (!opts_.writes) why = "writes are off (the gateway runs without --mqtt-write)";
  else if (!id) why = "the payload is not an alarm's id (a number, or {\"id\": N})";
  else if (!core_.alarms.acknowledge(*id, SetOrigin::mqtt, who)) why = "no alarm " + std::to_string(*id) + " stands unacknowledged";
  if (!why.empty()) throttled(refused_log_, "mqtt: acknowledgement refused: " + why);
}

void Bridge::on_get(const std::string& channel_level, const std::string& topic, bool retained) {
  if (retained) {
    // A retained get would ask again on every connection: cleared, not taken.
    publish(topic, "", true, 1);
    return;
  }
  int ch = 0;
  auto [end, ec] = std::from_chars(channel_level.data(), channel_level.data() + channel_level.size(), ch);
  std::string reason;
  if (channel_level.empty() || ec != std::errc() || end != channel_level.data() + channel_level.size() ||
      !in_bus_range(st_, ch))
    reason = "unknown channel " + channel_level + " (the bus has channels " + std::to_string(st_.bus_first) +
             " to " + std::to_string(st_.bus_last) + ")";
  else if (!core_.settings[ch].publish)
    reason = "channel " + channel_level + " is not published";
  if (!reason.empty()) {
    throttled(refused_log_, "mqtt: get refused: channel " + channel_level + ": " + reason);
    publish(base_ + "/channel/" + channel_level + "/result",
            json{{"request", "get"}, {"result", "refused"}, {"reason", reason}}.dump(), false, 1);
    return;
  }
  // One reading at a time per channel: a get while one is asked folds into it.
  if (gets_[ch]) return;
  ask_fresh(core_, ch);
  gets_[ch] = clock_.monotonic();
}

// The fresh state answers a get: published once the channel's parameter set
// and process values have both been read since it was asked.
void Bridge::observe_gets(double now) {
  for (int ch = 1; ch < kChannelRows; ++ch) {
    if (!gets_[ch]) continue;
    const double asked = *gets_[ch];
    const ChannelFreshness& f = core_.link.fresh[ch];
    if (f.params && *f.params >= asked && f.values && *f.values >= asked) {
      gets_[ch].reset();
      publish_state(ch, now);
    } else if (now >= asked + kGetTime) {
      gets_[ch].reset();
      const std::string reason = "no fresh reading of channel " + std::to_string(ch) + " within " + seconds_text(kGetTime);
      publish(channel_topic(base_, ch) + "/result", json{{"request", "get"}, {"result", "failed"}, {"reason", reason}}.dump(),
              false, 1);
    }
  }
}

// Home Assistant has (re)started: every config again, the gateway's first.
void Bridge::announce_discovery() {
  const DiscoveryConfig g = discovery_gateway(opts_.bus_id, opts_.version);
  publish(g.topic, g.config.dump(), true, 1);
  for (Published& p : published_) {
    p.discovery.clear();
    p.weighed.reset();
  }
  observe_table(clock_.monotonic());
}

void Bridge::on_discovery_config(const std::string& topic, const std::string& payload, bool retained) {
  // A config of this bus that this run does not announce is left from an
  // earlier run (other channels, writes on or off): removed.
  if (!retained || payload.empty() || conn_ != Conn::Connected) return;
  if (announced_topics().count(topic) == 0) publish(topic, "", true, 1);
}

// The service ended one of our sets: its result goes out in the channel's
// published figures.
void Bridge::on_set_ended(const SetRecord& r) {
  if (r.stage != SetStage::ended) return;
  const auto it = std::find_if(pending_.begin(), pending_.end(), [&](const PendingSet& p) { return p.ticket == r.ticket; });
  if (it == pending_.end()) return;
  const PendingSet p = *it;
  pending_.erase(it);
  std::string reason = r.reason;
  if (r.end == SetEnd::read_back) reason = "read back " + scaled_number(r.held, p.scale).dump();
  finish_set(p, r.outcome == SetOutcome::verified, reason);
}

// The result names the value written (a set of 1.5 on a channel that counts
// whole degrees wrote 2), in the channel's published figures.
void Bridge::finish_set(const PendingSet& p, bool verified, const std::string& reason) {
  const json written = scaled_number(p.value, p.scale);
  if (!verified)
    throttled(unverified_log_, "mqtt: set not verified: channel " + std::to_string(p.channel) + " " + p.code + " = " +
                                   written.dump() + ": " + reason);
  const json result = set_result(p.code, written.get<double>(), verified ? "verified" : "not verified", reason, p.id);
  publish(channel_topic(base_, p.channel) + "/result", result.dump(), false, 1);
  send_result(result.dump(), p.reply);
}

// The v5 response topic of a set gets its result too, with the set's
// correlation data.
void Bridge::send_result(const std::string& result, const std::optional<Reply>& reply) {
  if (!reply || reply->topic.empty()) return;
  publish(reply->topic, result, false, 1, nullptr, reply);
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

void Bridge::throttled(LogThrottle& t, const std::string& line) {
  if (t.admit(clock_.monotonic())) log(line);
}

void Bridge::flush_throttle(LogThrottle& t, const std::string& what, double now) {
  if (auto line = t.summary(now, "mqtt", what)) log(*line);
}

void Bridge::connect_cb(mosquitto*, void* self, int rc, int, const mqtt5__property*) {
  static_cast<Bridge*>(self)->on_connect(rc);
}
void Bridge::disconnect_cb(mosquitto*, void* self, int rc, const mqtt5__property*) {
  static_cast<Bridge*>(self)->on_disconnect(rc);
}

void Bridge::message_cb(mosquitto*, void* self, const mosquitto_message* msg, const mqtt5__property* props) {
  const char* data = static_cast<const char*>(msg->payload);
  std::optional<Reply> reply;
  char* response = nullptr;
  if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &response, false) && response) {
    reply = Reply{response, ""};
    std::free(response);
    void* corr = nullptr;
    uint16_t len = 0;
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &corr, &len, false) && corr) {
      reply->correlation.assign(static_cast<const char*>(corr), len);
      std::free(corr);
    }
  }
  static_cast<Bridge*>(self)->on_message(msg->topic, std::string(data ? data : "", static_cast<std::size_t>(msg->payloadlen)),
                                         msg->retain, reply, sender_of(props));
}

void Bridge::publish_cb(mosquitto*, void* self, int mid, int rc, const mqtt5__property*) {
  static_cast<Bridge*>(self)->on_published(mid, rc);
}

void Bridge::subscribe_cb(mosquitto*, void* self, int mid, int count, const int* granted, const mqtt5__property*) {
  static_cast<Bridge*>(self)->on_subscribed(mid, count, granted);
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
