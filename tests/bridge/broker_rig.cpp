/*
 * Sets up a real Mosquitto broker in a directory of its own and gives tests the means to talk to
 * it and to drive a bridge against it. The constructor writes the files the broker reads, then
 * forks it and waits until its plain port answers, so a finished Broker can be connected to at
 * once. A Subscriber records on the library's network thread while the test reads from its own,
 * and one mutex guards what they share. The bridge has no thread here: it moves only while pump()
 * runs.
 */
#include "tests/bridge/broker_rig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <thread>

#include "bridge/bridge.h"

namespace tempbus {
namespace {

// A port on 127.0.0.1 that nothing listens on, picked below the range the
// kernel hands to outgoing connections, so that no client socket of a test
// running beside this one takes it between the pick and the broker's bind.
int free_port() {
  // Stays 0 when the range cannot be read, which makes the loop below ask the kernel for a port
  // instead.
  int low = 0;
  if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d", &low) != 1) low = 0;
    std::fclose(f);
  }
  static std::mt19937 pick(std::random_device{}());
  for (int attempt = 0; attempt < 200; ++attempt) {
    // With low = 32768 the pick falls in 10000..32767. With low at 11000 or less the port is 0:
    // bind() then chooses one and getsockname() reads back which.
    const int port = low > 11000 ? std::uniform_int_distribution<int>(10000, low - 1)(pick) : 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof a;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    if (bound) return ntohs(a.sin_port);
  }
  throw std::runtime_error("no free port");
}

// On loopback a connect is accepted or refused at once, so this serves as a quick probe for a
// listener.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

using RealClock = std::chrono::steady_clock;

// Both authorities sign themselves, but only ca.pem signs the server's certificate, so a client
// trusting other-ca.pem must reject it. -nodes leaves the keys unencrypted, so the broker can
// start without a passphrase.
void make_certificates(const TempDir& dir) {
  const std::string d = dir.path();
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // Clients check an IP address against the certificate's alternative names, so the address in the
  // common name alone would not do.
  write_file(dir / "san.cnf", "subjectAltName=IP:127.0.0.1\n");
  const std::string script =
      "cd " + d + " && "
      "openssl req -x509" + ec + " -days 2 -subj /CN=tempbus-test-ca -keyout ca.key -out ca.pem && "
      "openssl req -x509" + ec + " -days 2 -subj /CN=tempbus-other-ca -keyout other-ca.key -out other-ca.pem && "
      "openssl req" + ec + " -subj /CN=127.0.0.1 -keyout server.key -out server.csr && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.cnf -out server.pem";
  // The parentheses make the redirection cover the whole chain, not just its last command.
  if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("openssl failed");
}

}  // namespace

Broker::Broker(bool tls) {
  if (tls) make_certificates(dir_);
  write_file(dir_ / "passwd", kGateway.name + ":" + kGateway.password + "\n" + kOperator.name + ":" +
                                  kOperator.password + "\n");
  ::chmod((dir_ / "passwd").c_str(), 0600);
  // Hashes the plain passwords in place; no password on a command line.
  const std::string hash = "mosquitto_passwd -U " + (dir_ / "passwd");
  if (std::system(hash.c_str()) != 0) throw std::runtime_error("mosquitto_passwd failed");
  // The broker puts the client's user name for %u: "hall1" gets tempbus/hall1/# and is refused
  // tempbus/hall2/#. The operator's rules use + instead, so one operator reaches every bus.
  write_file(dir_ / "acl",
             // The plant guide's ACL: a gateway, named as its bus, keeps to its own topics.
             "pattern readwrite tempbus/%u/#\n"
             "pattern readwrite homeassistant/+/tempbus_%u/+/config\n"
             "pattern read homeassistant/status\n"
             "\n"
             "user " + kOperator.name + "\n"
             "topic read tempbus/#\n"
             "topic read homeassistant/#\n"
             "topic write homeassistant/status\n"
             "topic write tempbus/+/channel/+/set/+\n"
             "topic write tempbus/+/channel/+/get\n"
             "topic write tempbus/+/alarm/ack\n");
  // The broker drops root for the user named here, who must read the files.
  const passwd* pw = ::getpwuid(::getuid());
  const std::string user = pw ? pw->pw_name : "root";
  // A port can still be taken by another test's server between the pick and
  // the broker's bind; the broker then ends at once and new ports are picked.
  for (int attempt = 1;; ++attempt) {
    port_ = free_port();
    std::string tls_listener;
    if (tls) {
      tls_port_ = free_port();
      tls_listener = "listener " + std::to_string(tls_port_) + " 127.0.0.1\n"
                     "cafile " + (dir_ / "ca.pem") + "\n"
                     "certfile " + (dir_ / "server.pem") + "\n"
                     "keyfile " + (dir_ / "server.key") + "\n";
    }
    // Both listeners share the password file and the ACL. With persistence off, retained messages
    // and sessions are gone after kill() and start(), while the ports stay the same because
    // start() reads this file again.
    write_file(dir_ / "mosquitto.conf",
               "listener " + std::to_string(port_) + " 127.0.0.1\n"
               "allow_anonymous false\n"
               "persistence false\n"
               "user " + user + "\n"
               "password_file " + (dir_ / "passwd") + "\n"
               "acl_file " + (dir_ / "acl") + "\n"
               "log_dest file " + (dir_ / "broker.log") + "\n" + tls_listener);
    try {
      start();
      return;
    } catch (const std::runtime_error&) {
      // Only the log tells a taken port from a bad configuration, which new ports would not cure.
      const bool taken = read_file(dir_ / "broker.log").find("Address already in use") != std::string::npos;
      if (!taken || attempt == 5) throw;
      // Otherwise a later failure of another kind could still find this attempt's line and count
      // as a taken port.
      std::remove((dir_ / "broker.log").c_str());
    }
  }
}

Broker::~Broker() {
  // The broker is waited for here, before dir_ with its files is destroyed. After kill() pid_ is
  // -1 and there is nothing to stop.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Expects no broker to be running, since pid_ is overwritten. If exec fails the child leaves with
// 127, which the wait loop below reports as an end at start-up.
void Broker::start() {
  const std::string conf = dir_ / "mosquitto.conf";
  pid_ = ::fork();
  if (pid_ == 0) {
    // The broker's start-up notes go to a file beside its log, not into the test output.
    const int out = ::open((dir_ / "broker.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execl("/usr/sbin/mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = RealClock::now() + std::chrono::seconds(10);
  while (!accepts(port_)) {
    int status = 0;
    // WNOHANG gives 0 while the broker runs. Its pid means it has ended and is now reaped, so pid_
    // is cleared lest a later signal hit an unrelated process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("mosquitto ended at start-up: " + read_file(dir_ / "broker.log"));
    }
    if (RealClock::now() > deadline) throw std::runtime_error("mosquitto does not listen");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Broker::kill() {
  // Waiting after the signal means the process is gone and its listening ports are closed on
  // return, so start() can bind them again.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// The password is separate from `user` so that a test can write a wrong one. The path depends on
// the name alone, so two calls for one user share a file.
std::string Broker::auth_file(const BrokerUser& user, const std::string& password) const {
  const std::string path = dir_ / ("auth-" + user.name);
  write_file(path, user.name + ":" + password + "\n");
  ::chmod(path.c_str(), 0600);
  return path;
}

BridgeOptions gateway_options(const Broker& broker) {
  BridgeOptions o;
  o.url = parse_mqtt_url("mqtt://127.0.0.1:" + std::to_string(broker.port()));
  o.credentials = MqttCredentials{Broker::kGateway.name, Broker::kGateway.password};
  // Must equal the user name, because the ACL opens only the topics of the bus named like the
  // user.
  o.bus_id = Broker::kGateway.name;
  return o;
}

// --- subscriber ---------------------------------------------------------------------

Subscriber::Subscriber(int port, const BrokerUser& user, const std::string& filter) : filter_(filter) {
  mosquitto_lib_init();
  // A null id has the library generate one, so several subscribers do not push each other off the
  // broker; this requires the clean session. `this` comes back as `self` in the callbacks.
  mosq_ = mosquitto_new(nullptr, true, this);
  mosquitto_username_pw_set(mosq_, user.name.c_str(), user.password.c_str());
  mosquitto_connect_callback_set(mosq_, on_connect);
  mosquitto_message_callback_set(mosq_, on_message);
  mosquitto_subscribe_callback_set(mosq_, on_subscribe);
  if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) throw std::runtime_error("subscriber cannot connect");
  mosquitto_loop_start(mosq_);
  // Success above does not mean the login was accepted. Waiting for the subscription's
  // acknowledgement catches a refused login as a timeout, and ensures that what is published after
  // construction is not missed.
  const auto deadline = RealClock::now() + std::chrono::seconds(5);
  while (!subscribed() && RealClock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!subscribed()) throw std::runtime_error("subscriber not subscribed");
}

Subscriber::~Subscriber() {
  mosquitto_disconnect(mosq_);
  // The network thread must have ended before the client and the members its callbacks use are
  // destroyed.
  mosquitto_loop_stop(mosq_, true);
  mosquitto_destroy(mosq_);
}

void Subscriber::on_connect(mosquitto* m, void* self, int rc) {
  // Subscribing here rather than once in the constructor renews the filter after an automatic
  // reconnect, as a clean session forgets it.
  if (rc == 0) mosquitto_subscribe(m, nullptr, static_cast<Subscriber*>(self)->filter_.c_str(), 1);
}

void Subscriber::on_subscribe(mosquitto*, void* self, int, int, const int*) {
  auto* s = static_cast<Subscriber*>(self);
  std::lock_guard lock(s->mutex_);
  // Not reset when the connection drops: it tells that a subscription was acknowledged once, not
  // that one stands now.
  s->subscribed_ = true;
}

void Subscriber::on_message(mosquitto*, void* self, const mosquitto_message* m) {
  auto* s = static_cast<Subscriber*>(self);
  std::lock_guard lock(s->mutex_);
  // The library frees the message after the callback, so topic and payload are copied. The payload
  // goes by its length, as it has no terminator to rely on.
  s->messages_.push_back(
      Message{m->topic, std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)), m->retain,
              RealClock::now()});
}

bool Subscriber::subscribed() const {
  std::lock_guard lock(mutex_);
  return subscribed_;
}

void Subscriber::publish(const std::string& topic, const std::string& payload, bool retain) {
  // Sent at QoS 1 by the network thread, so returning does not mean the broker has it yet.
  mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
}

std::vector<Message> Subscriber::messages() const {
  // A copy is returned so that the caller can walk it while new messages arrive.
  std::lock_guard lock(mutex_);
  return messages_;
}

std::optional<Message> Subscriber::last_message(const std::string& topic) const {
  std::lock_guard lock(mutex_);
  for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
    if (it->topic == topic) return *it;
  return std::nullopt;
}

std::optional<std::string> Subscriber::last(const std::string& topic) const {
  // Takes no lock of its own: last_message() locks the mutex, which is not recursive. An empty
  // payload gives "", not nullopt.
  if (auto m = last_message(topic)) return m->payload;
  return std::nullopt;
}

int Subscriber::count(const std::string& topic) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const Message& m : messages_) n += m.topic == topic;
  return n;
}

// --- event loop -----------------------------------------------------------------------

bool pump(Bridge& bridge, const std::function<bool()>& done, double real_seconds) {
  const auto deadline = RealClock::now() + std::chrono::duration<double>(real_seconds);
  while (true) {
    bridge.service();
    // Tested before the deadline, so `done` gets at least one look even with zero seconds. A
    // `done` that stays false makes pump() simply serve the bridge for the whole time.
    if (done()) return true;
    if (RealClock::now() > deadline) return false;
    const int fd = bridge.socket();
    // Without a socket there is nothing to poll; the pause keeps the loop from spinning until
    // service() has one again.
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // POLLOUT is asked for only when there is something to send, since an idle socket is nearly
    // always writable and poll() would return at once.
    pollfd p{fd, static_cast<short>(POLLIN | (bridge.wants_write() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 5) > 0) {
      // A hang-up or error also goes to the read side, where a closed connection shows itself.
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) bridge.on_readable();
      if (p.revents & POLLOUT) bridge.on_writable();
    }
  }
}

}  // namespace tempbus
