#pragma once
// A real Mosquitto broker for one test: on 127.0.0.1 on a free port, with a
// generated configuration, a password file and an ACL, stopped (or killed and
// started again) by the test. Beside it a subscriber client that records what
// arrives, and a loop that drives a Bridge on a virtual clock.
#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/mqtt_options.h"
#include "tests/support/temp_dir.h"

namespace tempbus {

struct BrokerUser {
  std::string name;
  std::string password;
};

class Broker {
 public:
  // The gateway of bus "hall1" may publish under tempbus/hall1/ and its
  // discovery configs and read its sets; "operator" reads everything and may
  // publish sets only.
  static inline const BrokerUser kGateway{"hall1", "gw-7f3a1c"};
  static inline const BrokerUser kOperator{"operator", "op-29be44"};

  // With `tls`, a second listener takes mqtts:// with a certificate for
  // 127.0.0.1 signed by a test authority (ca_file()); other_ca_file() is an
  // authority that signed nothing of it.
  explicit Broker(bool tls = false);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  void start();
  void kill();  // SIGKILL: no goodbye to any client
  int port() const { return port_; }
  int tls_port() const { return tls_port_; }
  std::string ca_file() const { return dir_ / "ca.pem"; }
  std::string other_ca_file() const { return dir_ / "other-ca.pem"; }
  // A credentials file for `user`, readable by its owner alone.
  std::string auth_file(const BrokerUser& user, const std::string& password) const;
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  int port_ = 0;
  int tls_port_ = 0;
  int pid_ = -1;
};

// The options of the gateway of bus "hall1" on `broker`, its password given
// directly.
BridgeOptions gateway_options(const Broker& broker);

struct Message {
  std::string topic;
  std::string payload;
  bool retained = false;
  std::chrono::steady_clock::time_point at;  // when it arrived
};

// A client on its own network thread that records every message it receives.
class Subscriber {
 public:
  Subscriber(int port, const BrokerUser& user, const std::string& filter);
  ~Subscriber();
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  void publish(const std::string& topic, const std::string& payload, bool retain = false);
  // Messages so far, in arrival order.
  std::vector<Message> messages() const;
  // The last payload on `topic`, if any.
  std::optional<std::string> last(const std::string& topic) const;
  int count(const std::string& topic) const;
  // The last message on `topic`, if any.
  std::optional<Message> last_message(const std::string& topic) const;
  bool subscribed() const;

 private:
  static void on_message(mosquitto*, void* self, const mosquitto_message* m);
  static void on_subscribe(mosquitto*, void* self, int, int, const int*);
  static void on_connect(mosquitto*, void* self, int rc);
  mosquitto* mosq_;
  std::string filter_;
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
  bool subscribed_ = false;
};

// Runs the bridge's side of an event loop for up to `real_seconds` of real
// time, until `done` holds: poll() on its socket, then service(). Returns
// whether `done` held.
class Bridge;
bool pump(Bridge& bridge, const std::function<bool()>& done, double real_seconds = 5);

}  // namespace tempbus
