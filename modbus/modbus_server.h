#pragma once
// The Modbus-TCP face of the gateway: a libmodbus context per client, the
// register map filled from the channel reports, holding-register writes
// submitted to the core's set service (link/set_service.h) as every face's
// sets are, their refusals answered with an exception code. It runs in the program's loop: the listener and each client are
// sources of the loop's EventLoop, a client registered as it connects and
// removed as it is dropped. Nothing waits on a client; a frame is collected
// byte by byte as it arrives and answered once whole, so a client that sends
// half a frame or has no frame answered for its time-out is dropped while the
// others are served. At the client limit the longest-idle client gives way to
// a new one; a listener that cannot accept (no descriptor left) rests for a
// second instead of waking the loop at once again, as every listener does.
// Repeated log lines are summed up (platform/log_throttle.h).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/core.h"
#include "link/remote_set.h"
#include "modbus/modbus_options.h"
#include "platform/clock.h"
#include "platform/log_throttle.h"
#include "platform/wait_source.h"

struct _modbus;
struct _modbus_mapping_t;

namespace tempbus {

class ListenerSource;  // platform/posix/tcp_listener.h

class ModbusServer {
 public:
  using LogSink = std::function<void(const std::string&)>;
  // How long a listener that cannot accept rests before it tries again.
  static constexpr double kAcceptRest = 1;  // ListenerSource::kRest

  // Listens at once and registers the listener in `loop`; throws
  // OperationError when the address cannot be had. The core and the loop
  // must outlive the server.
  ModbusServer(Core& core, Clock& clock, ModbusOptions opts, LogSink log, const char* version, EventLoop& loop);
  ~ModbusServer();
  ModbusServer(const ModbusServer&) = delete;
  ModbusServer& operator=(const ModbusServer&) = delete;

  // A reload of the configuration: the write switch and the float order take
  // effect at once (the listener, the unit and the time-outs stay as they run).
  void settings_changed(const ModbusOptions& next);

  int port() const;  // the port listened on (the one chosen for port 0)
  std::size_t clients() const { return clients_.size(); }
  uint64_t refused() const { return refused_count_; }  // writes refused since the start

  // Takes a connected socket as a client and registers it in the loop (the
  // listener does this for each).
  void adopt(int fd, std::string peer);

 private:
  // The server's due work as a source without a descriptor: the summaries
  // of repeated log lines. The listening socket is a ListenerSource of its
  // own (platform/posix/tcp_listener.h), which rests after a failed accept.
  struct Housekeeping : WaitSource {
    explicit Housekeeping(ModbusServer& s) : server(s) {}
    int fd() const override { return -1; }
    bool wants_write() const override { return false; }
    void on_ready(bool, bool) override {}
    void service() override { server.listener_due(); }
    double next_due() const override { return server.listener_next_due(); }
    ModbusServer& server;
  };
  // One connection as a source. A client that is dropped leaves the loop as
  // the last thing its own call does and is retired there: the loop frees it
  // after the pass.
  struct Client : WaitSource {
    explicit Client(ModbusServer& s) : server(s) {}
    int fd() const override { return closed ? -1 : socket; }
    bool wants_write() const override { return false; }
    void on_ready(bool readable, bool) override { server.client_ready(*this, readable); }
    void service() override { server.client_due(*this); }
    double next_due() const override;

    ModbusServer& server;
    int socket = -1;
    std::string peer;
    _modbus* ctx = nullptr;
    std::string in;           // bytes of frames not yet answered
    double last_frame = 0;    // monotonic: connected, or the last frame answered (its idle time counts from it)
    double begun = 0;         // monotonic: when `in` last went from empty to not
    bool closed = false;      // dropped; retired at the end of the call
  };

  // The kinds of log lines that may repeat, each summed up on its own.
  enum class Line { connected, left, dropped, gave_way, accept_failed, accepted, refused, writes_off, not_verified };
  static constexpr std::size_t kLines = 9;

  void note(Line kind, const std::string& line);
  void listener_due();
  double listener_next_due() const;
  void on_set_ended(const SetRecord& r);
  // At the client limit: the client idle longest gives way to `peer`; false
  // when none can.
  bool make_room_for(const std::string& peer);
  void client_ready(Client& c, bool readable);
  void client_due(Client& c);
  void remove_if_closed(Client& c);  // the last call on `c`: it is retired then
  void read_from(Client& c);
  void answer_frames(Client& c);
  // Answers one whole frame; false when the client is to be dropped.
  bool answer(Client& c, const uint8_t* req, int len);
  bool answer_write(Client& c, const uint8_t* req, int len);
  void drop(Client& c, const std::string& why);
  void close_client(Client& c);
  void refresh_map(int first, int count);  // the blocks of addresses [first, first + count)
  std::string writes_off() const;  // why every write is refused, naming the switch

  Core& core_;
  Clock& clock_;
  ModbusOptions opts_;
  LogSink log_;
  const char* version_;
  EventLoop& loop_;
  int listener_ = -1;
  Housekeeping housekeeping_{*this};
  std::unique_ptr<ListenerSource> accepting_;
  _modbus_mapping_t* map_ = nullptr;
  std::vector<std::unique_ptr<Client>> clients_;
  uint64_t refused_count_ = 0;
  std::array<LogThrottle, kLines> throttles_{};
  SetService::ListenerId sets_listener_ = 0;  // our place among the set service's listeners
};

// The whole frame at the front of `in`, in bytes; 0 while it is not all
// there; -1 when `in` begins with something that is no Modbus-TCP frame of a
// function this server answers (the client is dropped).
int complete_frame(const std::string& in);

}  // namespace tempbus
