#pragma once
// The Modbus-TCP face of the gateway: a libmodbus context per client, the
// register map filled from the channel reports, holding-register writes
// checked with check_set and stored with store_edit as every face stores
// them. It runs in the program's loop (LoopSource): nothing waits on a
// client; a frame is collected byte by byte as it arrives and answered once
// whole, so a client that sends half a frame or stays silent is dropped after
// its time-out while the others are served.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/core.h"
#include "modbus/modbus_options.h"
#include "platform/clock.h"
#include "platform/loop_source.h"

struct _modbus;
struct _modbus_mapping_t;

namespace tempbus {

class ModbusServer : public LoopSource {
 public:
  using LogSink = std::function<void(const std::string&)>;
  // Listens at once; throws OperationError when the address cannot be had.
  // The core must outlive the server.
  ModbusServer(Core& core, Clock& clock, ModbusOptions opts, LogSink log, const char* version);
  ~ModbusServer() override;
  ModbusServer(const ModbusServer&) = delete;
  ModbusServer& operator=(const ModbusServer&) = delete;

  // Whether a write may be stored now; while not, a client's write waits
  // (unread further) until it may. By default always.
  void set_store_gate(std::function<bool()> may_store) { may_store_ = std::move(may_store); }

  int port() const;  // the port listened on (the one chosen for port 0)
  std::size_t clients() const { return clients_.size(); }
  uint64_t refused() const { return refused_count_; }  // writes refused since the start

  // Takes a connected socket as a client (the listener does this for each).
  void adopt(int fd, std::string peer);

  void watches(std::vector<Watch>& out) const override;
  void on_ready(int fd, bool readable, bool writable) override;
  void service() override;
  double next_due() const override;

 private:
  struct Client {
    int fd = -1;
    std::string peer;
    _modbus* ctx = nullptr;
    std::string in;           // bytes of frames not yet answered
    double last_frame = 0;    // monotonic: connected, or the last frame answered
    double begun = 0;         // monotonic: when `in` last went from empty to not
    bool waiting = false;     // a write waits for the store gate
    bool closed = false;      // dropped; removed at the end of the call
  };

  void accept_all();
  void read_from(Client& c);
  void answer_frames(Client& c);
  // Answers one whole frame; false when the client is to be dropped.
  bool answer(Client& c, const uint8_t* req, int len);
  bool answer_write(Client& c, const uint8_t* req, int len);
  void drop(Client& c, const std::string& why);
  void sweep();
  void refresh_map(int first, int count);  // the blocks of addresses [first, first + count)
  void refuse_channel(int ch);

  Core& core_;
  Clock& clock_;
  ModbusOptions opts_;
  LogSink log_;
  const char* version_;
  int listener_ = -1;
  _modbus_mapping_t* map_ = nullptr;
  std::vector<std::unique_ptr<Client>> clients_;
  std::function<bool()> may_store_;
  std::array<bool, kChannelRows> refused_here_{};
  uint64_t refused_count_ = 0;
};

// The whole frame at the front of `in`, in bytes; 0 while it is not all
// there; -1 when `in` begins with something that is no Modbus-TCP frame of a
// function this server answers (the client is dropped).
int complete_frame(const std::string& in);

}  // namespace tempbus
