#pragma once
// The plant-network bridge: publishes the table of one bus under
// tempbus/BUS/... on an MQTT broker and takes sets from it into the table.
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
// is left after 10 s.
//
// The table is observed on every service(): a channel's state is published
// when a value in it changes and at least every 60 s, X and W when they change.
// The caller reports what the link knows (a reply accepted, the line lost or
// back, a write verified or not); without those events the bridge falls back
// on what it sees in the table.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/channel_report.h"
#include "link/link_state.h"
#include "bridge/mqtt_options.h"
#include "platform/clock.h"
#include "state/state.h"

struct mosquitto;
struct mosquitto_message;

namespace tempbus {

class Bridge {
 public:
  // One line per event (connected, lost, reconnecting, set refused, broker and
  // TLS errors); a service writes them to stderr for the journal.
  using LogSink = std::function<void(const std::string&)>;

  static constexpr double kStatePeriod = 60;   // state and stats at least this often
  static constexpr double kVerifyTime = 30;    // a set not read back by then is "not verified"
  static constexpr double kFirstRetry = 1;
  static constexpr double kLastRetry = 30;
  static constexpr double kConnectTimeout = 10;

  Bridge(State& st, Clock& clock, const LinkTraffic& stats, BridgeOptions opts, LogSink log);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Starts the first connection attempt; returns at once.
  void start();
  // Publishes "offline", disconnects and stays disconnected. Waits at most
  // `flush_seconds` for the broker to take "offline".
  void stop(double flush_seconds = 2);

  // --- the caller's event loop ------------------------------------------------
  int socket() const;  // -1 while there is no connection
  bool wants_write() const;
  void on_readable();
  void on_writable();
  void service();
  double next_due() const;  // monotonic seconds

  // How each channel is published (scale, publish); without it every channel
  // is published with its raw values. The table must outlive the bridge.
  void use_settings(const ChannelSettingsTable& settings) { settings_ = &settings; }
  // The settings changed while running (names, scales, publish, the discovery
  // and write switches): every retained topic is published again, and the
  // discovery configs that no longer hold are removed.
  void settings_changed(bool discovery, bool writes);

  // --- link events --------------------------------------------------------------
  void on_reply_accepted(int channel);
  void on_link(bool ok);
  // A write to the channel was read back with the values sent (or, after its
  // retries, was not).
  void on_write_result(int channel, bool verified);

  bool connected() const { return conn_ == Conn::Connected; }
  // Connected, and the broker has confirmed the subscription to the set topics.
  bool taking_sets() const { return connected() && sets_subscribed_; }
  const std::string& topic_base() const { return base_; }

 private:
  enum class Conn { Idle, Waiting, Connecting, Connected, Stopped };

  struct PendingSet {
    int channel;
    int column;
    std::string code;
    int16_t value;
    double deadline;
  };

  // What a channel's state is made of, compared on every pass without
  // building the document.
  struct ChannelView {
    std::array<int16_t, 6> cells{};  // X, W, Y, E3, E4, mark
    std::string name;
    bool operator==(const ChannelView&) const = default;
  };

  struct Published {
    std::optional<ChannelView> state;
    double state_at = 0;
    std::optional<int16_t> x, w;
    bool discovery = false;
  };

  static void connect_cb(mosquitto*, void* self, int rc);
  static void disconnect_cb(mosquitto*, void* self, int rc);
  static void message_cb(mosquitto*, void* self, const mosquitto_message* msg);
  static void publish_cb(mosquitto*, void* self, int mid);
  static void subscribe_cb(mosquitto*, void* self, int mid, int count, const int* granted);
  static void log_cb(mosquitto*, void* self, int level, const char* text);

  void on_connect(int rc);
  void on_disconnect(int rc);
  void on_message(const std::string& topic, const std::string& payload, bool retained);
  void attempt();
  void schedule_retry();
  void io_result(int rc);
  void publish_all();
  void observe_table(double now);
  void observe_sets(double now);
  void finish_set(const PendingSet& p, bool verified, const std::string& reason);
  bool heard(int ch) const;
  bool publish(const std::string& topic, const std::string& payload, bool retain, int qos = 0, int* mid = nullptr);
  void log(const std::string& line) const;
  std::string take_library_error();

  State& st_;
  Clock& clock_;
  const LinkTraffic& stats_;
  BridgeOptions opts_;
  LogSink log_;
  std::string base_;
  // The library's client, freed on every way out, a constructor that throws
  // after creating it included; mosq_ is the same pointer for the calls.
  struct ClientFree {
    void operator()(mosquitto* m) const;
  };
  std::unique_ptr<mosquitto, ClientFree> client_;
  mosquitto* mosq_ = nullptr;

  Conn conn_ = Conn::Idle;
  bool attempted_ = false;
  bool refused_ = false;  // the broker refused the last attempt; already logged
  double retry_delay_ = kFirstRetry;
  double retry_at_ = 0;
  double connect_deadline_ = 0;

  std::optional<bool> link_ok_;
  std::array<std::optional<WallTime>, kChannelRows> last_reply_{};
  std::array<std::array<int16_t, 4>, kChannelRows> measured_{};  // X, Y, E3, E4 as last seen
  std::array<bool, kChannelRows> seen_{};
  std::array<Published, kChannelRows> published_{};
  double stats_at_ = 0;
  std::vector<PendingSet> pending_;
  std::optional<int> offline_mid_;
  bool offline_sent_ = false;
  bool sets_subscribed_ = false;
  std::string library_error_;  // the library's account of a failing attempt (TLS)
  const ChannelSettingsTable* settings_ = nullptr;
};

}  // namespace tempbus
