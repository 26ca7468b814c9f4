#include "modbus/modbus_server.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <limits>

#include "link/channel_report.h"
#include "link/remote_set.h"
#include "modbus/register_map.h"
#include "platform/errors.h"
#include "platform/fd_io.h"
#include "platform/tcp_listener.h"
#include "state/edit.h"

namespace tempbus {

namespace {

constexpr int kHeader = 7;  // transaction, protocol, length, unit
constexpr std::size_t kMaxFrame = MODBUS_TCP_MAX_ADU_LENGTH;

uint16_t word_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool is_write(uint8_t function) {
  return function == MODBUS_FC_WRITE_SINGLE_REGISTER || function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
}

}  // namespace

int complete_frame(const std::string& in) {
  if (in.size() < 8) return 0;
  const auto* b = reinterpret_cast<const uint8_t*>(in.data());
  const int length = word_at(b + 4);  // unit, function and data
  if (word_at(b + 2) != 0 || length < 2 || length > static_cast<int>(kMaxFrame) - 6) return -1;
  const int size = 6 + length;
  // The functions answered from the map have a fixed shape; a frame of
  // another length would make libmodbus read past it.
  switch (b[7]) {
    case MODBUS_FC_READ_DISCRETE_INPUTS:
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS:
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
      if (length != 6) return -1;
      break;
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
      if (length < 7) return -1;
      if (in.size() >= 13 && length != 7 + b[12]) return -1;
      break;
    default: break;  // answered with exception 1, whatever it holds
  }
  return static_cast<int>(in.size()) >= size ? size : 0;
}

ModbusServer::ModbusServer(Core& core, Clock& clock, ModbusOptions opts, LogSink log, const char* version,
                           SourceSet& loop)
    : core_(core), clock_(clock), opts_(std::move(opts)), log_(std::move(log)), version_(version), loop_(loop) {
  map_ = modbus_mapping_new(0, kChannelAddresses, kChannelAddresses, kGatewayRegister + kGatewayRegisters);
  if (map_ == nullptr) throw OperationError("modbus: no memory for the register map");
  try {
    listener_ = listen_tcp(opts_.listen, "modbus");
  } catch (...) {
    modbus_mapping_free(map_);
    throw;
  }
  loop_.add(listener_source_);
  if (log_)
    log_("modbus: listening on " + ListenAddress{opts_.listen.host, static_cast<uint16_t>(port())}.text() +
         " (unit " + std::to_string(opts_.unit) + ", writes " + (opts_.write ? "on" : "off") + ")");
}

ModbusServer::~ModbusServer() {
  for (auto& c : clients_) close_client(*c);
  loop_.remove(listener_source_);
  close_fd(listener_);
  modbus_mapping_free(map_);
}

int ModbusServer::port() const { return bound_port(listener_); }

void ModbusServer::adopt(int fd, std::string peer) {
  if (static_cast<int>(clients_.size()) >= opts_.max_clients) {
    if (log_) log_("modbus: client " + peer + " turned away: " + std::to_string(opts_.max_clients) + " clients already");
    close_fd(fd);
    return;
  }
  auto c = std::make_unique<Client>(*this);
  c->ctx = modbus_new_tcp("127.0.0.1", 0);  // the address is never used: the socket is given
  if (c->ctx == nullptr) {
    close_fd(fd);
    return;
  }
  modbus_set_socket(c->ctx, fd);
  // Never waited on: answers go out on a socket that is not read by libmodbus.
  modbus_set_response_timeout(c->ctx, 0, 1);
  c->socket = fd;
  c->peer = std::move(peer);
  c->last_frame = clock_.monotonic();
  if (log_) log_("modbus: client " + c->peer + " connected");
  loop_.add(*c);
  clients_.push_back(std::move(c));
}

void ModbusServer::client_ready(Client& c, bool readable) {
  if (readable && !c.closed) read_from(c);
  remove_if_closed(c);
}

void ModbusServer::client_due(Client& c) {
  if (c.closed) {
    remove_if_closed(c);
    return;
  }
  if (c.waiting) {
    if (!may_store_ || may_store_()) {
      c.waiting = false;
      answer_frames(c);
    }
  } else {
    const double now = clock_.monotonic();
    if (!c.in.empty() && now - c.begun >= opts_.frame_timeout)
      drop(c, "a frame begun " + std::to_string(static_cast<int>(opts_.frame_timeout)) + " s ago never ended");
    else if (now - c.last_frame >= opts_.idle_timeout)
      drop(c, "silent for " + std::to_string(static_cast<int>(opts_.idle_timeout)) + " s");
  }
  remove_if_closed(c);
}

double ModbusServer::Client::next_due() const {
  // A waiting write is taken up by the first pass after the line is free;
  // the loop wakes for that anyway (the end of the hold is the link's due time).
  if (waiting || closed) return kNever;
  double due = last_frame + server.opts_.idle_timeout;
  if (!in.empty()) due = std::min(due, begun + server.opts_.frame_timeout);
  return due;
}

void ModbusServer::accept_all() {
  for (;;) {
    Accepted a = accept_client(listener_);
    if (a.fd < 0) return;
    adopt(a.fd, std::move(a.peer));
  }
}

void ModbusServer::read_from(Client& c) {
  ReadResult r;
  try {
    r = read_waiting(c.socket, kMaxFrame * 4, socket_read, "modbus client " + c.peer);
  } catch (const OperationError& e) {
    drop(c, e.what());
    return;
  }
  if (!r.bytes.empty()) {
    if (c.in.empty()) c.begun = clock_.monotonic();
    c.in += r.bytes;
    answer_frames(c);
  }
  if (r.closed && !c.closed) {
    if (log_) log_("modbus: client " + c.peer + " left");
    drop(c, "");
  }
}

void ModbusServer::answer_frames(Client& c) {
  while (!c.closed && !c.waiting) {
    const int size = complete_frame(c.in);
    if (size < 0) {
      drop(c, "a malformed frame");
      return;
    }
    if (size == 0) {
      if (c.in.size() > kMaxFrame) drop(c, "a malformed frame");
      return;
    }
    const auto* req = reinterpret_cast<const uint8_t*>(c.in.data());
    if (is_write(req[7]) && may_store_ && !may_store_()) {
      c.waiting = true;
      return;
    }
    // The frame is copied out: answering may drop the client and its buffer.
    uint8_t frame[kMaxFrame];
    std::copy_n(req, size, frame);
    c.in.erase(0, static_cast<std::size_t>(size));
    c.last_frame = clock_.monotonic();
    if (!c.in.empty()) c.begun = c.last_frame;
    if (!answer(c, frame, size)) {
      drop(c, "its reply could not be sent");
      return;
    }
  }
}

bool ModbusServer::answer(Client& c, const uint8_t* req, int len) {
  const auto exception = [&](int code) { return modbus_reply_exception(c.ctx, req, static_cast<unsigned>(code)) > 0; };
  if (req[6] != opts_.unit) return exception(MODBUS_EXCEPTION_GATEWAY_TARGET);
  const uint8_t function = req[7];
  switch (function) {
    case MODBUS_FC_READ_INPUT_REGISTERS:
    case MODBUS_FC_READ_DISCRETE_INPUTS:
    case MODBUS_FC_READ_HOLDING_REGISTERS: {
      // The count is checked here: libmodbus answers a bad one only after
      // sleeping and flushing the socket, which would stall the loop.
      const int first = word_at(req + 8);
      const int count = word_at(req + 10);
      const int most = function == MODBUS_FC_READ_DISCRETE_INPUTS ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS;
      if (count < 1 || count > most) return exception(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
      if (function == MODBUS_FC_READ_INPUT_REGISTERS && !input_range_mapped(first, count))
        return exception(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
      // libmodbus checks the range of the other tables against the map.
      refresh_map(first, count);
      return modbus_reply(c.ctx, req, len, map_) > 0;
    }
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: return answer_write(c, req, len);
    default: return exception(MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
  }
}

bool ModbusServer::answer_write(Client& c, const uint8_t* req, int len) {
  const auto exception = [&](int code) { return modbus_reply_exception(c.ctx, req, static_cast<unsigned>(code)) > 0; };
  const int first = word_at(req + 8);
  const bool single = req[7] == MODBUS_FC_WRITE_SINGLE_REGISTER;
  const int count = single ? 1 : word_at(req + 10);
  const auto log = [&](const std::string& line) {
    if (log_) log_("modbus: " + line);
  };
  const auto refused = [&](int ch, const std::string& what, int code) {
    log("set refused: " + what);
    if (ch > 0) refuse_channel(ch);
    ++refused_count_;
    core_.sets.refused(SetOrigin::modbus);
    return exception(code);
  };
  const std::optional<HoldingTarget> target = holding_target(first);
  const int first_channel = target ? target->channel : 0;
  if (!opts_.write)
    return refused(first_channel, "register " + std::to_string(first) + ": writes are off (the gateway runs without --modbus-write)",
                   MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
  if (!single && (count < 1 || count > MODBUS_MAX_WRITE_REGISTERS || req[12] != count * 2))
    return refused(first_channel, "register " + std::to_string(first) + ": the count does not fit the data",
                   MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  struct Set {
    HoldingTarget at;
    int16_t value;
  };
  std::vector<Set> sets;
  const uint8_t* values = single ? req + 10 : req + 13;
  for (int i = 0; i < count; ++i) {
    const int address = first + i;
    const std::optional<HoldingTarget> t = holding_target(address);
    if (!t)
      return refused(first_channel, "register " + std::to_string(address) + " is not W, L- or L+ of a channel",
                     MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
    // Registers carry the controller's signed figures as 16-bit words.
    const auto raw = static_cast<int16_t>(word_at(values + 2 * i));
    const SetCheck check = check_set(core_.st, t->channel, t->column, raw);
    if (!check.accepted())
      return refused(t->channel, "channel " + std::to_string(t->channel) + " " + std::string(set_code(t->column)) +
                                     " = " + std::to_string(raw) + ": " + check.reason,
                     exception_for(check.refusal));
    sets.push_back(Set{*t, check.value});
  }
  for (const Set& s : sets) {
    store_edit(core_.st.par, s.at.channel, s.at.column, s.value);
    core_.sets.stored(s.at.channel, SetOrigin::modbus);
    refused_here_.at(static_cast<std::size_t>(s.at.channel)) = false;
    log("set accepted: channel " + std::to_string(s.at.channel) + " " + std::string(set_code(s.at.column)) + " = " +
        std::to_string(s.value));
  }
  refresh_map(first, count);
  return modbus_reply(c.ctx, req, len, map_) > 0;
}

void ModbusServer::refuse_channel(int ch) {
  if (ch >= 1 && ch <= kMaxChannels) refused_here_.at(static_cast<std::size_t>(ch)) = true;
}

void ModbusServer::refresh_map(int first, int count) {
  const double now = clock_.monotonic();
  // Only the blocks a request touches: a client reading one channel many
  // times a second costs one report per read.
  const int from = std::clamp(first / kRegisterBlock + 1, 1, kMaxChannels + 1);
  const int to = std::clamp((first + std::max(count, 1) - 1) / kRegisterBlock + 1, 1, kMaxChannels);
  for (int ch = from; ch <= to; ++ch) {
    const ChannelReport r = channel_report(core_.st, core_.link, core_.settings, ch, now);
    const ChannelRegisters g = channel_registers(r, write_shown(r, refused_here_.at(static_cast<std::size_t>(ch))));
    const int base = (ch - 1) * kRegisterBlock;
    std::copy(g.input.begin(), g.input.end(), map_->tab_input_registers + base);
    std::copy(g.holding.begin(), g.holding.end(), map_->tab_registers + base);
    std::copy(g.discrete.begin(), g.discrete.end(), map_->tab_input_bits + base);
  }
  const auto gw = gateway_registers(core_.link.status, version_);
  std::copy(gw.begin(), gw.end(), map_->tab_input_registers + kGatewayRegister);
}

void ModbusServer::drop(Client& c, const std::string& why) {
  if (c.closed) return;
  if (!why.empty() && log_) log_("modbus: client " + c.peer + " dropped: " + why);
  c.closed = true;
}

void ModbusServer::close_client(Client& c) {
  loop_.remove(c);
  modbus_close(c.ctx);  // closes the socket
  modbus_free(c.ctx);
}

void ModbusServer::remove_if_closed(Client& c) {
  if (!c.closed) return;
  close_client(c);
  // Destroys `c`, whose own call this is: nothing of it is touched after.
  std::erase_if(clients_, [&c](const std::unique_ptr<Client>& p) { return p.get() == &c; });
}

}  // namespace tempbus
