/*
 * Serves the channels' registers to Modbus-TCP clients from the program's loop. Bytes read from a
 * client gather in its buffer, complete_frame finds where a frame ends, and answer replies through
 * libmodbus out of map_, which refresh_map fills from the core just before. Writes become set
 * requests to core_.sets, whose later outcome comes back through on_set_ended. A client found bad
 * is only marked closed; the loop's calls end in remove_if_closed, which takes it out and leaves
 * the freeing to the loop. Log lines pass a throttle for their kind, and listener_due writes the
 * summaries.
 */
#include "modbus/modbus_server.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <limits>

#include "link/channel_report.h"
#include "link/remote_set.h"
#include "modbus/register_map.h"
#include "platform/errors.h"
#include "platform/posix/fd_io.h"
#include "platform/posix/tcp_listener.h"
#include "state/edit.h"

namespace tempbus {

namespace {

constexpr int kHeader = 7;  // transaction, protocol, length, unit
constexpr std::size_t kMaxFrame = MODBUS_TCP_MAX_ADU_LENGTH;

// High byte first, as Modbus sends its words: 0x01 0x5E is 350.
uint16_t word_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// What the summary of each kind of repeated line counts, in the order of
// ModbusServer::Line.
constexpr const char* kLineWhat[] = {
    "clients connected",
    "clients left",
    "clients dropped",
    "clients that gave way to a new one at the client limit",
    "failed accepts of a client",
    "writes accepted",
    "writes refused",
    "writes refused while writes are off",
    "writes not verified",
};

// "channel 2 W = 350 (raw)": the register's figure, the controller's own.
std::string raw_set(int ch, int column, int value) {
  return "channel " + std::to_string(ch) + " " + std::string(set_code(column)) + " = " + std::to_string(value) + " (raw)";
}

// Cuts off the fraction: 2.9 gives "2 s".
std::string whole_seconds(double s) { return std::to_string(static_cast<long>(s)) + " s"; }

}  // namespace

// Gives the size of the first frame in `in`, 0 while more bytes are needed, or -1 when it cannot
// be a valid frame. Eight bytes are the least that show the function code, b[7].
int complete_frame(const std::string& in) {
  if (in.size() < 8) return 0;
  const auto* b = reinterpret_cast<const uint8_t*>(in.data());
  const int length = word_at(b + 4);  // unit, function and data
  // The protocol field must be 0 and the length must cover at least unit and function. The upper
  // bound keeps 6 + length within kMaxFrame, the size of the buffer that answer_frames copies the
  // frame into.
  if (word_at(b + 2) != 0 || length < 2 || length > static_cast<int>(kMaxFrame) - 6) return -1;
  const int size = 6 + length;
  // The functions answered from the map have a fixed shape; a frame of
  // another length would make libmodbus read past it.
  switch (b[7]) {
    // Unit, function and two words make a length of 6, a frame of 12 bytes.
    case MODBUS_FC_READ_DISCRETE_INPUTS:
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS:
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
      if (length != 6) return -1;
      break;
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
      // Unit, function, address, count and byte count already make 7. Two registers add 4 data
      // bytes: b[12] is 4, the length 11 and the frame 17 bytes. The byte count may not have
      // arrived yet, but a length of at least 7 means that no frame is returned as whole before it
      // has been compared.
      if (length < 7) return -1;
      if (in.size() >= 13 && length != 7 + b[12]) return -1;
      break;
    default: break;  // answered with exception 1, whatever it holds
  }
  return static_cast<int>(in.size()) >= size ? size : 0;
}

// The log line for a failed accept quotes kAcceptRest while ListenerSource does the waiting, so
// the two must agree.
static_assert(ModbusServer::kAcceptRest == ListenerSource::kRest);

ModbusServer::ModbusServer(Core& core, Clock& clock, ModbusOptions opts, LogSink log, const char* version,
                           EventLoop& loop)
    : core_(core), clock_(clock), opts_(std::move(opts)), log_(std::move(log)), version_(version), loop_(loop) {
  // The first size is that of the coils, of which there are none; discrete inputs and holding
  // registers cover the channels, and the input registers have a length of their own.
  map_ = modbus_mapping_new(0, kChannelAddresses, kChannelAddresses, kInputRegisters);
  if (map_ == nullptr) throw OperationError("modbus: no memory for the register map");
  try {
    // A constructor that throws gets no destructor call, so the map must be freed here by hand.
    listener_ = listen_tcp(opts_.listen, "modbus");
  } catch (...) {
    modbus_mapping_free(map_);
    throw;
  }
  loop_.add(housekeeping_);
  accepting_ = std::make_unique<ListenerSource>(
      loop_, clock_, listener_, [this](Accepted a) { adopt(a.fd, std::move(a.peer)); },
      [this](int error) {
        note(Line::accept_failed, "modbus: cannot accept a client: " + errno_reason(error) + "; trying again in " +
                                      whole_seconds(kAcceptRest));
      });
  // The core decides on Modbus writes, so it is given the switch together with the reason to name
  // in a refusal.
  core_.sets.allow(SetOrigin::modbus, opts_.write, writes_off());
  sets_listener_ = core_.sets.listen([this](const SetRecord& r) { on_set_ended(r); });
  if (log_)
    log_("modbus: listening on " + ListenAddress{opts_.listen.host, static_cast<uint16_t>(port())}.text() +
         " (unit " + std::to_string(opts_.unit) + ", writes " + (opts_.write ? "on" : "off") + ", floats " +
         std::string(float_order_name(opts_.float_order)) + ")");
}

ModbusServer::~ModbusServer() {
  // The core may outlive us: our listener must not call into a dead server.
  core_.sets.unlisten(sets_listener_);
  // Clients and accepting_ go before the listener's descriptor is closed, so that nothing
  // registered in the loop still works on it.
  for (auto& c : clients_) close_client(*c);
  accepting_.reset();
  loop_.remove(housekeeping_);
  close_fd(listener_);
  modbus_mapping_free(map_);
}

int ModbusServer::port() const { return bound_port(listener_); }

// The log lines compare old with new, so they come before the assignments. allow comes after them,
// because writes_off reads the new write_from_file to name the right switch.
void ModbusServer::settings_changed(const ModbusOptions& next) {
  if (next.write != opts_.write && log_)
    log_(next.write ? std::string("modbus: writes are on now") : "modbus: writes are off now");
  if (next.float_order != opts_.float_order && log_)
    log_("modbus: the float registers are in order " + std::string(float_order_name(next.float_order)) + " now");
  opts_.write = next.write;
  opts_.write_from_file = next.write_from_file;
  opts_.float_order = next.float_order;
  core_.sets.allow(SetOrigin::modbus, opts_.write, writes_off());
}

std::string ModbusServer::writes_off() const {
  return opts_.write_from_file ? "writes are off ([modbus] write = false)"
                               : "writes are off (the gateway runs without --modbus-write)";
}

// Every kind has its own throttle, so a flood of one does not silence another. Without a log sink
// the throttles are not fed at all.
void ModbusServer::note(Line kind, const std::string& line) {
  if (log_ && throttles_.at(static_cast<std::size_t>(kind)).admit(clock_.monotonic())) log_(line);
}

void ModbusServer::listener_due() {
  const double now = clock_.monotonic();
  for (std::size_t k = 0; k < kLines; ++k)
    if (auto line = throttles_[k].summary(now, "modbus", kLineWhat[k]); line && log_) log_(*line);
}

// A negative due() means that the throttle has no summary waiting; with none waiting anywhere, the
// housekeeping asks for no wake-up.
double ModbusServer::listener_next_due() const {
  double due = kNever;
  for (const LogThrottle& t : throttles_)
    if (t.due() >= 0) due = std::min(due, t.due());
  return due;
}

// A write of ours that the controller did not take is named with its client.
void ModbusServer::on_set_ended(const SetRecord& r) {
  // The listener hears of sets from other origins and at other stages too; successes and our own
  // refusals need no line here.
  if (r.stage != SetStage::ended || r.origin != SetOrigin::modbus || r.outcome != SetOutcome::not_verified) return;
  std::string why;
  // When held equals stored the figure itself did arrive, so the line blames the channel's other
  // parameters instead of printing the same number twice.
  if (r.end == SetEnd::write_failed)
    why = "after " + std::to_string(kMaxWrites) + " writes the controller holds " +
          (r.held != r.stored ? std::to_string(r.held) : "other parameters of the channel than were written");
  else
    why = r.reason;
  note(Line::not_verified,
       "modbus: write of " + raw_set(r.channel, r.column, r.stored) + " from " + r.who + " not verified: " + why);
}

// Picks the open client with the oldest last_frame. That time is also set on connecting, so a
// newcomer is not taken for the longest idle. False means that no open client was left to close.
bool ModbusServer::make_room_for(const std::string& peer) {
  Client* idle = nullptr;
  for (auto& c : clients_)
    if (!c->closed && (idle == nullptr || c->last_frame < idle->last_frame)) idle = c.get();
  if (idle == nullptr) return false;
  note(Line::gave_way, "modbus: client " + idle->peer + " gave way to " + peer + ": " +
                           std::to_string(opts_.max_clients) + " clients already, and it had no frame answered for " +
                           whole_seconds(clock_.monotonic() - idle->last_frame) + ", the longest");
  // Not inside its own call: it leaves the loop now and is freed after the pass.
  close_client(*idle);
  const auto at = std::find_if(clients_.begin(), clients_.end(), [&](const auto& p) { return p.get() == idle; });
  loop_.retire(std::move(*at));
  clients_.erase(at);
  return true;
}

// Takes over fd: the early returns close it, and after modbus_set_socket it is closed through the
// context in close_client.
void ModbusServer::adopt(int fd, std::string peer) {
  if (static_cast<int>(clients_.size()) >= opts_.max_clients && !make_room_for(peer)) {
    note(Line::gave_way, "modbus: client " + peer + " turned away: " + std::to_string(opts_.max_clients) +
                             " clients already");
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
  // Counts from the connection, so a client that never sends a frame is still dropped after
  // idle_timeout.
  c->last_frame = clock_.monotonic();
  note(Line::connected, "modbus: client " + c->peer + " connected");
  // The loop is given the object itself, not the pointer; moving the unique_ptr into clients_
  // leaves its address as it was.
  loop_.add(*c);
  clients_.push_back(std::move(c));
}

// Reading and answering may mark the client closed at any depth, so the removal waits until they
// have returned.
void ModbusServer::client_ready(Client& c, bool readable) {
  if (readable && !c.closed) read_from(c);
  remove_if_closed(c);
}

void ModbusServer::client_due(Client& c) {
  if (c.closed) {
    remove_if_closed(c);
    return;
  }
  const double now = clock_.monotonic();
  // Measured from the first byte of the frame, not the latest: with a frame_timeout of 2, a client
  // sending one byte a second is dropped 2 s after the first if the frame is still unfinished.
  if (!c.in.empty() && now - c.begun >= opts_.frame_timeout)
    drop(c, "a frame begun " + whole_seconds(opts_.frame_timeout) + " ago never ended");
  else if (now - c.last_frame >= opts_.idle_timeout)
    drop(c, "no frame answered for " + whole_seconds(opts_.idle_timeout));
  remove_if_closed(c);
}

// Must mirror the tests in client_due: a later time would let a timeout pass unnoticed, an earlier
// one would wake the loop for nothing.
double ModbusServer::Client::next_due() const {
  if (closed) return kNever;
  double due = last_frame + server.opts_.idle_timeout;
  if (!in.empty()) due = std::min(due, begun + server.opts_.frame_timeout);
  return due;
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
    // Set only when the buffer was empty, so further pieces of a frame do not restart its timeout.
    if (c.in.empty()) c.begun = clock_.monotonic();
    c.in += r.bytes;
    answer_frames(c);
  }
  // Comes after answer_frames, so requests that arrived together with the close are still
  // answered. The empty reason keeps drop from logging a second line.
  if (r.closed && !c.closed) {
    note(Line::left, "modbus: client " + c.peer + " left");
    drop(c, "");
  }
}

// One read may bring several frames or part of one: whole frames are answered in order, and an
// unfinished rest stays in the buffer for the next read.
void ModbusServer::answer_frames(Client& c) {
  while (!c.closed) {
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
    // The frame is copied out: answering may drop the client and its buffer.
    uint8_t frame[kMaxFrame];
    std::copy_n(req, size, frame);
    c.in.erase(0, static_cast<std::size_t>(size));
    // Set before answering, so a request that gets an exception also counts as activity; a
    // malformed frame does not get this far.
    c.last_frame = clock_.monotonic();
    // The bytes left over belong to the next frame, whose timeout starts now.
    if (!c.in.empty()) c.begun = c.last_frame;
    if (!answer(c, frame, size)) {
      drop(c, "its reply could not be sent");
      return;
    }
  }
}

// False means that the reply could not be sent, and the caller then drops the client. An exception
// that went out is a reply like any other and keeps the connection.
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
      // The input table also holds the float and gateway blocks besides the channels' own, so its
      // range is asked of input_range_mapped and not left to the table's length.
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

// Checks the shape and then every address before anything is submitted, so a request with one bad
// register changes nothing. Refusals found here go through reject, which gives a ticket like those
// of submit_all, and so take the same path to the log and the exception.
bool ModbusServer::answer_write(Client& c, const uint8_t* req, int len) {
  const auto exception = [&](int code) { return modbus_reply_exception(c.ctx, req, static_cast<unsigned>(code)) > 0; };
  const int first = word_at(req + 8);
  const bool single = req[7] == MODBUS_FC_WRITE_SINGLE_REGISTER;
  const int count = single ? 1 : word_at(req + 10);
  const std::string first_register = "register " + std::to_string(first);
  // "modbus: write refused: WHAT from PEER: WHY", the figures raw.
  // A client writing to a gateway whose writes are off is summed up on its own.
  const auto refused = [&](const std::string& what, const SetTicket& t) {
    const bool off = t.refusal == SetRefusal::not_allowed;
    note(off ? Line::writes_off : Line::refused,
         "modbus: write refused: " + (off ? first_register : what) + " from " + c.peer + ": " + t.reason);
    // Counted even when the throttle holds the log line back.
    ++refused_count_;
    return exception(exception_for(t.refusal));
  };
  const std::optional<HoldingTarget> target = holding_target(first);
  // Channel 0 stands for no channel when the first register is not one that can be written.
  const int first_channel = target ? target->channel : 0;
  const auto request = [&](int ch, int column, double value) {
    return SetRequest{SetOrigin::modbus, c.peer, ch, column, value};
  };
  // Three registers need a byte count of 6. complete_frame has tied the frame's length to req[12],
  // so this test also keeps the loop below within the frame. A single write ends before req[12],
  // hence `single` is tested first.
  if (!single && (count < 1 || count > MODBUS_MAX_WRITE_REGISTERS || req[12] != count * 2))
    return refused(first_register, core_.sets.reject(request(first_channel, 0, 0), SetRefusal::malformed,
                                                     "the count does not fit the data"));
  std::vector<SetRequest> sets;
  // A single write has its value right after the address; a multiple one has the count and the
  // byte count in between.
  const uint8_t* values = single ? req + 10 : req + 13;
  // The words are read as signed: 0xFFF6 becomes -10.
  for (int i = 0; i < count; ++i) {
    const int address = first + i;
    const std::optional<HoldingTarget> t = holding_target(address);
    if (!t)
      return refused("register " + std::to_string(address),
                     core_.sets.reject(request(first_channel, 0, 0), SetRefusal::unknown_code,
                                       "it is not W, L- or L+ of a channel"));
    // Registers carry the controller's signed figures as 16-bit words.
    sets.push_back(request(t->channel, t->column, static_cast<int16_t>(word_at(values + 2 * i))));
  }
  // One write of several registers is stored whole or not at all.
  const std::vector<SetTicket> tickets = core_.sets.submit_all(sets);
  // One refused ticket answers for the whole request; the first in register order is the one
  // named.
  for (std::size_t i = 0; i < tickets.size(); ++i)
    if (tickets[i].refused())
      return refused(raw_set(sets[i].channel, sets[i].column, static_cast<int16_t>(sets[i].value)), tickets[i]);
  // Logs the ticket's value, not the requested one. Accepted does not yet mean verified:
  // on_set_ended names a set that the controller did not take.
  for (std::size_t i = 0; i < tickets.size(); ++i)
    note(Line::accepted, "modbus: write accepted: " + raw_set(sets[i].channel, sets[i].column, tickets[i].value) +
                             " from " + c.peer);
  // For a write modbus_reply also stores the request's words in the holding table. They do not
  // last: a later read of these registers refreshes them from the core before it is answered.
  refresh_map(first, count);
  return modbus_reply(c.ctx, req, len, map_) > 0;
}

void ModbusServer::refresh_map(int first, int count) {
  const double now = clock_.monotonic();
  // Only the blocks a request touches: a client reading one channel many
  // times a second costs one report per read. `base` is where channel 1's
  // block of a kind starts; the channels of [first, first + count) in it.
  const auto touched = [&](int base, auto fill) {
    // Cuts the request to the block and makes its end inclusive. A request for the first register
    // of channel 2 gives lo = hi = base + kRegisterBlock, so the loop runs for ch = 2 alone, at
    // offset kRegisterBlock. A request outside the block gives lo > hi and fills nothing.
    const int lo = std::max(first, base);
    const int hi = std::min(first + std::max(count, 1), base + kChannelAddresses) - 1;
    for (int ch = (lo - base) / kRegisterBlock + 1; lo <= hi && ch <= (hi - base) / kRegisterBlock + 1; ++ch)
      fill(ch, channel_report(core_.st, core_.link, core_.settings, ch, now), (ch - 1) * kRegisterBlock);
  };
  // One report fills the channel's three tables at the same offset, so they agree with each other
  // whichever of them was asked for.
  touched(0, [&](int ch, const ChannelReport& r, int at) {
    const ChannelRegisters g = channel_registers(
        r, write_shown(r, core_.sets.last_refused(SetOrigin::modbus, ch), core_.sets.last_abandoned(SetOrigin::modbus, ch)));
    std::copy(g.input.begin(), g.input.end(), map_->tab_input_registers + at);
    std::copy(g.holding.begin(), g.holding.end(), map_->tab_registers + at);
    std::copy(g.discrete.begin(), g.discrete.end(), map_->tab_input_bits + at);
  });
  // The float order is read at each refresh, so a reload takes effect with the next read.
  touched(kFloatRegister, [&](int, const ChannelReport& r, int at) {
    const auto g = float_registers(r, opts_.float_order);
    std::copy(g.begin(), g.end(), map_->tab_input_registers + kFloatRegister + at);
  });
  // Refreshed at every call, whatever range was asked for.
  const auto gw = gateway_registers(core_.link.status, version_);
  std::copy(gw.begin(), gw.end(), map_->tab_input_registers + kGatewayRegister);
}

// Marks and logs, but frees nothing, because callers up the stack still use `c`. The first reason
// wins; a second drop is silent.
void ModbusServer::drop(Client& c, const std::string& why) {
  if (c.closed) return;
  if (!why.empty()) note(Line::dropped, "modbus: client " + c.peer + " dropped: " + why);
  c.closed = true;
}

// The client leaves the loop before its socket is closed, since the system may give the
// descriptor's number to the next connection. The null ctx keeps a second call from freeing the
// context again.
void ModbusServer::close_client(Client& c) {
  loop_.remove(c);
  if (c.ctx == nullptr) return;
  modbus_close(c.ctx);  // closes the socket
  modbus_free(c.ctx);
  c.ctx = nullptr;
}

void ModbusServer::remove_if_closed(Client& c) {
  if (!c.closed) return;
  close_client(c);
  // `c` is in its own call: the loop frees it after the pass.
  const auto at = std::find_if(clients_.begin(), clients_.end(), [&c](const auto& p) { return p.get() == &c; });
  // A client no longer in the list has already been handed to retire.
  if (at == clients_.end()) return;
  loop_.retire(std::move(*at));
  clients_.erase(at);
}

}  // namespace tempbus
