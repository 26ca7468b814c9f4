#include "link/exchange.h"

#include <algorithm>
#include <string>
#include <utility>

#include "link/core.h"
#include "link/frames.h"
#include "link/line_health.h"

namespace tempbus {
namespace {

std::string port_name(const Core& p) { return p.st.port == 2 ? "COM2" : "COM1"; }

SerialPort& open_port(Core& p) {
  if (!p.port) throw OperationError(port_name(p) + ": serial port is not open");
  return *p.port;
}

// Keys the transmitter for the lifetime of the guard. RTS falls on every way
// out, a port error included: a raised RTS on the half-duplex bus silences
// every controller.
class TransmitterKey {
 public:
  explicit TransmitterKey(SerialPort& port) : port_(port) {
    port_.set_rts(true);
    raised_ = true;
  }
  TransmitterKey(const TransmitterKey&) = delete;
  TransmitterKey& operator=(const TransmitterKey&) = delete;
  ~TransmitterKey() {
    if (!raised_) return;
    try {
      port_.set_rts(false);
    } catch (...) {
      // Already unwinding from a port error; the first failure is the one reported.
    }
  }
  void lower() {
    raised_ = false;
    port_.set_rts(false);
  }

 private:
  SerialPort& port_;
  bool raised_ = false;
};

// A port that reports its modem lines must give clear-to-send within 1 s.
void wait_for_clear_to_send(Core& p, SerialPort& port) {
  if (!p.link.wait_for_cts) return;
  const double deadline = p.pace().now() + kCtsTimeout;
  for (;;) {
    std::optional<bool> cts = port.cts();
    if (!cts.has_value() || *cts) return;
    if (p.pace().now() >= deadline) throw PortError(port.name(), "CTS time-out after 1 s");
    p.pace().step();
    p.pace().sleep_until(std::min(deadline, p.pace().now() + 0.005));
  }
}

// RTS must not fall before the last stop bit has left the port; USB adapters
// report their queue empty later than the hold time alone assumes.
void wait_for_drain(Core& p, SerialPort& port) {
  const double deadline = p.pace().now() + kDrainTimeout;
  while (!port.output_drained()) {
    if (p.pace().now() >= deadline)
      throw PortError(port.name(), "the frame did not leave the port within 2 s");
    p.pace().step();
    p.pace().sleep_until(std::min(deadline, p.pace().now() + 0.002));
  }
}

// Runs one send operation: no key handler runs while it holds the bus, and
// keys pressed meanwhile run as soon as it is done. While the line is lost
// nothing is sent; a line that fails on the way is taken as lost, and the
// operation ends as if it had sent nothing.
template <typename Send>
void send_operation(Core& p, Send&& send) {
  if (!line_ready(p)) return;
  try {
    PacerHold hold(p.pace());
    std::forward<Send>(send)();
  } catch (const PortError& e) {
    line_lost(p, e);
  }
  p.pace().step();
}

void exchange_and_validate(Core& p) {
  const double started = p.pace().now();
  exchange(p);
  LinkState& link = p.link;
  const bool replied = !link.reply_text.empty();
  const std::string collected = link.reply_text;  // validation cuts it to what it kept
  const ReplyOutcome outcome = validate_reply(p.st.par, link);
  if (replied) ++(reply_accepted(outcome) ? link.replies.accepted : link.replies.rejected);
  reply_heard(p, replied && reply_accepted(outcome));
  const FrameEvent frame{started, link.request, collected, outcome, link.pending};
  count_exchange(link.traffic, frame);
  if (p.on_frame) p.on_frame(frame);
  if (outcome == ReplyOutcome::WriteFailed) p.notify(LinkEvent{LinkEvent::Kind::write_failed, link.request.channel});
}

// Sets the request in flight.
void set_request(LinkState& link, std::string frame, RequestKind kind, int address) {
  link.request.frame = std::move(frame);
  link.request.kind = kind;
  link.request.address = static_cast<int16_t>(address);
}

// Keeps what was sent to channel w for its re-read. A write of the values
// already sent is a repeat of that write; anything else starts a new change.
void record_write(Core& p, int w) {
  WriteRecord& rec = p.link.writes.at(static_cast<std::size_t>(w));
  std::array<int16_t, 35> now{};
  for (int col = 1; col <= kColW; ++col) now[static_cast<std::size_t>(col)] = p.st.par(w, col);
  if (rec.writes > 0 && rec.writes < kMaxWrites && rec.sent == now) {
    ++rec.writes;
  } else {
    rec.sent = now;
    rec.writes = 1;
  }
  rec.result = WriteResult::Pending;
}

}  // namespace

void exchange(Core& p) {
  SerialPort& port = open_port(p);
  LinkState& link = p.link;

  const std::size_t waiting = port.bytes_waiting();
  const std::size_t length = link.request.frame.size();
  if (waiting > 0) link.reply_text = port.read(waiting);
  if (!link.pending.frame.empty()) drop_echo(link.reply_text, link.pending.frame + '\r', link.echo);

  TransmitterKey key(port);
  wait_for_clear_to_send(p, port);
  port.send(link.request.frame + '\r');

  std::swap(link.request, link.pending);

  // Keystrokes are taken meanwhile; their handlers are held by the send operation.
  p.pace().wait(length > 9 ? kFrameHold : kRequestHold);
  wait_for_drain(p, port);
  key.lower();
}

void request_parameters(Core& p, int channel) {
  p.link.reply_text.clear();
  p.link.request.channel = static_cast<int16_t>(channel);
  const int address = p.st.par(channel, kColAddress);
  if (address <= 0) return;
  send_operation(p, [&] {
    set_request(p.link, parameter_request(address), RequestKind::Parameters, address);
    exchange_and_validate(p);
  });
}

void request_process_values(Core& p, int module) {
  // First channel of the module, rounding down also below channel 1.
  const int m = (module >= 1 ? (module - 1) / 4 : -((4 - module) / 4)) * 4 + 1;
  p.link.request.module = static_cast<int16_t>(m);
  const int address = p.st.par(m, kColAddress);
  send_operation(p, [&] {
    set_request(p.link, process_request(address), RequestKind::ProcessValues, address);
    exchange_and_validate(p);
  });
}

bool can_write(Core& p, int w) {
  return p.st.par(w, kColAddress) > 0 && has_parameter_set(p.st.par, w);
}

void write_parameters(Core& p, int w) {
  if (!can_write(p, w)) return;
  send_operation(p, [&] {
    record_write(p, w);
    set_request(p.link, parameter_frame(p.st.par, w), RequestKind::Write, p.st.par(w, kColAddress));
    exchange_and_validate(p);
    // The acknowledgement is checked by the next exchange.
    p.st.par(w, kColMark) = kMarkVerify;
  });
}

}  // namespace tempbus
