#pragma once
// The plant-network bridge: publishes the channel reports of one bus under
// tempbus/BUS/... on an MQTT broker and takes sets and gets from it.
//
// It runs in the caller's event loop, not in a thread of its own: the caller
// waits in its one poll() on socket() (for writing too while wants_write()),
// calls on_readable()/on_writable() when the socket is ready and service() on
// every pass, at the latest by next_due(). Nothing here blocks on the broker
// except stop(), which waits up to a moment for "offline" to leave, and the
// look-up of a host name when an attempt starts (the system's resolver; an
// address as host avoids it). Connecting, TLS and the traffic itself run on a
// non-blocking socket. A broker that is away is tried again after 1 s, then
// 2, 4, ... up to every 30 s; one that takes the connection and never answers
// is left after 10 s. Each attempt starts with a new client, so that nothing
// of a failed one (TLS, protocol) carries over.
//
// MQTT v5 is spoken where the broker speaks it; a broker of 3.1.1 only is
// logged once and served with 3.1.1 (then a retained set published while the
// gateway is connected reaches it without its retain flag, and is taken).
//
// After connecting, the bridge first reads the retained `status` and
// `bridge/info` of its bus: another instance online under the same bus id
// keeps it from publishing (one log line names it); it disconnects and looks
// again at its back-off until the id is free.
//
// The core's channel reports are looked at on every service(), and only a
// channel whose report, pending sets or readings changed since is rendered
// and weighed (the table changes by the link, by every face's sets and by the
// console's own edits, a rename among them, so the report itself is what is
// watched, not the events that may change it): a channel's
// state is published with each new reading (process values or parameter
// set), when anything else in it changes, and at least every 60 s; with a
// deadband (`[mqtt] deadband`) only when something but its times changes, X
// by more than the deadband. The plain topics (x, w, availability) follow
// when they change. A reading's time is the wall time it arrived, taken once,
// so that `time` and `params_time` never go back.
//
// A set taken from the network is submitted to the core's set service
// (link/set_service.h), which judges, stores and follows it; the bridge
// publishes its ticket's refusal at once and its end when the service tells
// it. Each set's sender is who its MQTT 5 user properties `user` and
// `client_id` name ("user@client_id"): a broker hands a subscriber nothing
// of the publisher's own connection. Until it is read back the published w (l_minus, l_plus) stays the
// controller's value and the asked value stands in the state's "pending". Every figure in a result or a
// log line is in the channel's published scale.
//
// Every entry of the journal (link/journal.h: sets as they are stored and as
// they end, alarms raised, cleared and acknowledged) goes out on `events` as
// `tempbus journal` prints it, QoS 1 and not retained; what happens while the
// broker is away is in the journal only. An alarm is acknowledged on
// `alarm/ack` with its id, when the bridge takes writes. A set that an earlier
// run left without its end (the gateway stopped) is told once, on the first
// connection, as a result "abandoned" with its id.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "link/channel_report.h"
#include "link/link_state.h"
#include "documents/channel_documents.h"
#include "bridge/mqtt_options.h"
#include "link/core.h"
#include "platform/clock.h"
#include "platform/log_throttle.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace tempbus {

class Bridge {
 public:
  // One line per event (connected, lost, reconnecting, set refused, broker and
  // TLS errors); a service writes them to stderr for the journal.
  using LogSink = std::function<void(const std::string&)>;

  static constexpr double kStatePeriod = 60;   // state and stats at least this often
  static constexpr double kVerifyTime = SetService::kVerifyTime;  // a set not read back by then is "not verified"
  static constexpr double kGetTime = 5;        // a get without a fresh reading by then is answered
  static constexpr double kFirstRetry = 1;
  static constexpr double kLastRetry = 30;
  static constexpr double kConnectTimeout = 10;
  static constexpr double kLogWindow = LogThrottle::kWindow;  // repeated log lines of one kind: one per window
  static constexpr std::size_t kMaxUnacknowledged = 4096;      // QoS 1 publishes whose refusal can be named

  Bridge(Core& core, Clock& clock, BridgeOptions opts, LogSink log);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Starts the first connection attempt; returns at once.
  void start();
  // Publishes every channel "offline", `link` "lost" and `status` "offline",
  // disconnects and stays disconnected. Waits at most `flush_seconds` for the
  // broker to take them.
  void stop(double flush_seconds = 2);

  // --- the caller's event loop ------------------------------------------------
  int socket() const;  // -1 while there is no connection
  bool wants_write() const;
  void on_readable();
  void on_writable();
  void service();
  double next_due() const;  // monotonic seconds

  // The settings changed while running (names, scales, publish, the discovery
  // and write switches, the deadband): every retained topic is published
  // again, the discovery configs that no longer hold are removed, and a
  // channel taken off the network loses every retained topic at once.
  void settings_changed(bool discovery, bool writes, std::optional<double> deadband);

  // --- link events --------------------------------------------------------------
  void on_link(bool ok);

  // Connected, not kept back by another instance, publishing.
  bool connected() const { return conn_ == Conn::Connected; }
  // Connected, and the broker has confirmed the subscription to the set topics.
  bool taking_sets() const { return connected() && sets_subscribed_; }
  // Another instance of the bus id is online; this one publishes nothing.
  bool standing_by() const { return standby_; }
  const std::string& topic_base() const { return base_; }
  const std::string& instance() const { return instance_; }
  // "5" or "3.1.1": what the broker speaks with us.
  std::string protocol() const { return v311_ ? "3.1.1" : "5"; }

 private:
  enum class Conn { Idle, Waiting, Connecting, Checking, Connected, Stopped };

  // Where a result goes besides `channel/N/result`: the v5 response topic.
  struct Reply {
    std::string topic;
    std::string correlation;
  };

  // A set submitted to the core's set service, until its end is heard.
  struct PendingSet {
    SetId ticket;
    int channel;
    int column;
    std::string code;
    int16_t value;
    int16_t before;  // the controller's value, published until the set is read back
    double scale;
    std::optional<std::string> id;
    std::optional<Reply> reply;
  };

  struct Published {
    std::string state;  // the last state without its times (and X with a deadband)
    std::optional<double> x_value;  // X of the last state, scaled
    double state_at = 0;
    std::optional<std::string> x, w;
    std::optional<bool> available;
    std::string discovery;  // the configs as last announced
    std::string discovery_inputs;  // what they were built from
    // What the channel was last weighed by, its ages left out, once all it
    // called for went out: while the report and the pending sets stay so, no
    // reading is new and the period is not up, nothing of it is rendered.
    std::optional<ChannelReport> weighed;
    std::string weighed_pending;
  };
  // What bridge/info is made of besides what never changes while running.
  struct InfoInputs {
    int first = 0, last = 0;
    bool writes = false, discovery = false, v311 = false;
    bool operator==(const InfoInputs&) const = default;
  };

  // When the readings of a channel arrived: the link's monotonic stamps as
  // last seen, and the wall time each was first seen at.
  struct Arrivals {
    std::optional<double> values_stamp, params_stamp;
    ReadingTimes wall;
  };

  static void connect_cb(mosquitto*, void* self, int rc, int flags, const mqtt5__property* props);
  static void disconnect_cb(mosquitto*, void* self, int rc, const mqtt5__property* props);
  static void message_cb(mosquitto*, void* self, const mosquitto_message* msg, const mqtt5__property* props);
  static void publish_cb(mosquitto*, void* self, int mid, int rc, const mqtt5__property* props);
  static void subscribe_cb(mosquitto*, void* self, int mid, int count, const int* granted, const mqtt5__property*);
  static void log_cb(mosquitto*, void* self, int level, const char* text);

  void make_client();
  void on_connect(int rc);
  void on_disconnect(int rc);
  void on_message(const std::string& topic, const std::string& payload, bool retained, const std::optional<Reply>& reply,
                  const std::string& who);
  void on_set(const std::string& channel_level, const std::string& code_level, const std::string& topic,
              const std::string& payload, bool retained, const std::optional<Reply>& reply, const std::string& who);
  void on_ack(const std::string& topic, const std::string& payload, bool retained, const std::string& who);
  void on_journal(const JournalEntry& e);
  void tell_abandoned();
  void on_get(const std::string& channel_level, const std::string& topic, bool retained);
  void on_discovery_config(const std::string& topic, const std::string& payload, bool retained);
  void decide_instance();
  void activate();
  void leave_for_standby();
  void attempt();
  void schedule_retry(bool quiet = false);
  void io_result(int rc);
  void publish_all();
  void publish_info();
  void on_published(int mid, int reason);
  void on_subscribed(int mid, int count, const int* granted);
  void name_refusal(const std::string& what, const std::string& topic, int reason);
  void observe_table(double now);
  void on_set_ended(const SetRecord& r);
  void observe_gets(double now);
  bool publish_state(int ch, double now);
  bool note_arrivals(int ch, double now);
  void subscribe_birth();
  void clear_channel(int ch);
  void announce_discovery();
  void finish_set(const PendingSet& p, bool verified, const std::string& reason);
  void send_result(const std::string& result, const std::optional<Reply>& reply);
  bool publish(const std::string& topic, const std::string& payload, bool retain, int qos = 0, int* mid = nullptr,
               const std::optional<Reply>& reply = std::nullopt);
  ChannelReport report(int ch) const;
  std::set<std::string> announced_topics() const;
  void log(const std::string& line) const;
  void throttled(LogThrottle& t, const std::string& line);
  void flush_throttle(LogThrottle& t, const std::string& what, double now);
  std::string take_library_error();

  Core& core_;
  State& st_;
  Clock& clock_;
  BridgeOptions opts_;
  LogSink log_;
  std::string base_;
  // The library's client, freed on every way out, a constructor that throws
  // after creating it included; mosq_ is the same pointer for the calls.
  struct ClientFree {
    void operator()(mosquitto* m) const;
  };
  std::unique_ptr<mosquitto, ClientFree> client_;
  std::string instance_;    // host:pid, named in bridge/info
  std::string started_;     // the start time, for bridge/info
  mosquitto* mosq_ = nullptr;

  Conn conn_ = Conn::Idle;
  bool v311_ = false;         // the broker speaks 3.1.1 only
  bool refused_ = false;      // the broker refused the last attempt; already logged
  double retry_delay_ = kFirstRetry;
  double retry_at_ = 0;
  double connect_deadline_ = 0;

  // The check for another instance: the retained status and info of the bus.
  int check_mid_ = -1;
  std::optional<std::string> other_status_;
  std::optional<std::string> other_instance_;  // named in the retained info
  bool standby_ = false;
  std::string standby_named_;  // the instance named in the log
  bool leave_ = false;         // disconnect for standby after the callback

  std::optional<bool> link_ok_;
  std::array<Published, kChannelRows> published_{};
  std::array<Arrivals, kChannelRows> arrivals_{};
  std::array<bool, kChannelRows> on_network_{};  // its topics were published this run
  std::set<std::string> announced_;              // the discovery configs as last announced
  std::string info_published_;
  InfoInputs info_inputs_;  // what info_published_ was made of
  double stats_at_ = 0;
  std::vector<PendingSet> pending_;
  SetService::ListenerId sets_listener_ = 0;  // our place among the set service's listeners
  Journal::ListenerId journal_listener_ = 0;  // ours among the journal's
  bool abandoned_told_ = false;               // the sets an earlier run left, told once a run
  std::array<std::optional<double>, kChannelRows> gets_{};  // when a get was asked, by channel
  std::set<int> stop_mids_;  // what stop() published and the broker has not yet taken
  int sets_mid_ = -1;
  bool sets_subscribed_ = false;
  std::vector<std::string> sets_topics_;  // the filters of sets_mid_, for naming a refusal
  std::map<int, std::string> acked_;      // QoS 1 publishes the broker has not yet acknowledged, by mid
  std::set<std::string> refusals_named_;  // what the broker refused, named once in the log
  int birth_mid_ = -1;
  LogThrottle refused_log_, stray_log_, accepted_log_, unverified_log_, broker_refusal_log_;
  std::string library_error_;  // the library's account of a failing attempt (TLS)
  // Reused for every state rendered, so that a wake-up allocates nothing.
  std::string state_text_, state_key_, pending_text_, number_text_;
};

}  // namespace tempbus
