#include "link/exchange.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "link/channel_report.h"
#include "link/core.h"
#include "link/frames.h"
#include "link/line_health.h"

namespace tempbus {
namespace {

SerialPort& open_port(Core& p) {
  if (!p.port) throw OperationError(std::string(port_name(p.st.port)) + ": serial port is not open");
  return *p.port;
}

// Keys the transmitter until the exchange owns it. RTS falls on every way
// out before that, a port error included: a raised RTS on the half-duplex bus
// silences every controller.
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
  // The exchange lowers RTS from here on.
  void hand_over() { raised_ = false; }

 private:
  SerialPort& port_;
  bool raised_ = false;
};

// A port that reports its modem lines must give clear-to-send within 1 s.
// Keying is immediate on every adapter that wires CTS, so this short wait
// stays inside the start of the exchange.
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

// Ends the exchange: RTS down, the line free, also when lowering fails.
void lower_transmitter(Core& p) {
  p.link.exchange.phase = ExchangePhase::idle;
  if (p.port) p.port->set_rts(false);
}

// Runs one send operation: no key handler runs while it keys the line and
// sends, and keys pressed meanwhile run as soon as the frame is out. The
// hold time after it runs beside the program. While the line is lost nothing
// is sent; a line that fails on the way is taken as lost, and the operation
// ends as if it had sent nothing.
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

// The channels a reply concerns: the one asked or written, or the four of
// the module asked for process values.
template <typename Each>
void for_channels(const Request& r, Each&& each) {
  if (r.kind == RequestKind::None) return;
  const int first = traffic_channel(r);
  const int last = r.kind == RequestKind::ProcessValues ? first + 3 : first;
  for (int ch = std::max(first, 1); ch <= last && ch <= kMaxChannels; ++ch) each(ch);
}

// Starts the exchange; when RTS is down the collected reply is validated
// against the request it answers, and a written channel marked "?".
void exchange_and_validate(Core& p, int16_t verify_channel = 0) {
  start_exchange(p);
  if (!exchange_busy(p)) return;  // the line was lost before the frame went out
  p.link.exchange.validate = true;
  p.link.exchange.verify_channel = verify_channel;
}

// The pipeline turns: the collected reply and the request it answers.
void rotate(LinkState& link) {
  link.reply_text = std::move(link.exchange.collected);
  link.exchange.collected.clear();
  std::swap(link.request, link.pending);
}

// True when channel w's columns 1..34 no longer hold what its write sent.
bool edited_since_sent(const Core& p, int w) {
  const WriteRecord& rec = p.link.writes.at(static_cast<std::size_t>(w));
  for (int col = kColAddress; col <= kColW; ++col)
    if (p.st.par(w, col) != rec.sent[static_cast<std::size_t>(col)]) return true;
  return false;
}

// Validates the reply in link.reply_text against link.request and tells
// whoever listens what became of it; `sent` is the frame the exchange sent.
void take_reply(Core& p, const Request& sent) {
  LinkState& link = p.link;
  Exchange& x = link.exchange;
  if (!x.validate) return;
  x.validate = false;
  const bool replied = !link.reply_text.empty();
  const std::string collected = link.reply_text;  // validation cuts it to what it kept
  // In line pace a frame that arrives in another module's reply window is the
  // late answer of that module, whatever it carries.
  const ReplyOutcome outcome = x.line_paced && names_other_address(link.request, link.reply_text)
                                   ? ReplyOutcome::NotRequested
                                   : validate_reply(p.st.par, link);
  const bool accepted = replied && reply_accepted(outcome);
  reply_heard(p, accepted);
  const FrameEvent frame{x.started, link.request, collected, outcome, sent, x.line_paced};
  count_exchange(link.traffic, frame);
  if (p.on_frame) p.on_frame(frame);
  if (accepted) {
    // Process values are stored only for the module's channels with a parameter set.
    for_channels(link.request, [&](int ch) {
      if (link.request.kind != RequestKind::ProcessValues || has_parameter_set(p.st.par, ch)) {
        record_fresh(link, link.request, ch, p.pace().now());
        p.notify(LinkEvent{LinkEvent::Kind::reply_accepted, ch});
      }
    });
  }
  if (outcome == ReplyOutcome::WriteFailed) p.notify(LinkEvent{LinkEvent::Kind::write_failed, link.request.channel});
  if (outcome == ReplyOutcome::Verified) p.notify(LinkEvent{LinkEvent::Kind::write_verified, link.request.channel});
  // The acknowledgement is checked by the next exchange.
  // An edit stored while the frame was on its way is a new change: the
  // channel stays "A" and is written again, not taken as written by this one.
  if (x.verify_channel > 0 && !edited_since_sent(p, x.verify_channel))
    p.st.par(x.verify_channel, kColMark) = kMarkVerify;
  x.verify_channel = 0;
}

// The end of an exchange at the fixed tick: the pipeline turns, and the reply
// collected before the frame went out is taken for the request before it.
void conclude(Core& p) {
  rotate(p.link);
  ++p.link.exchange.ended;
  take_reply(p, p.link.pending);
}

// The end of a line-paced exchange: the reply read since RTS fell answers the
// frame just sent, which stays in both pipeline slots; the next frame may go
// out after the gap. A reply found whole at the end of a rest was on the line
// by the time its last character was due: the gap is counted from then, so
// that a rest that took it in lets the next frame go out at the same look.
void conclude_line(Core& p, bool whole) {
  LinkState& link = p.link;
  Exchange& x = link.exchange;
  const double now = p.pace().now();
  x.phase = ExchangePhase::idle;
  link.reply_text = std::move(x.collected);
  x.collected.clear();
  // Bytes after the reply's line end begin another frame still on the line
  // (a reply that came after its time-out, the tail of one cut short): they
  // join the late bytes, refused once the line is quiet, and the next frame
  // waits for that, so that the rest of that frame is never taken for the
  // next reply and the replies stay in step with their requests.
  std::string after;
  if (const std::size_t cr = link.reply_text.find('\r'); cr != std::string::npos && cr + 1 < link.reply_text.size()) {
    after = link.reply_text.substr(cr + 1);
    link.reply_text.erase(cr + 1);
  }
  link.pending = link.request;
  ++x.ended;
  take_reply(p, link.pending);
  link.line.next_start = (whole ? std::min(now, x.whole_due) : now) + link.pace.gap;
  if (!after.empty()) {
    link.line.late += after;
    link.line.next_start = std::max(link.line.next_start, now + kReplyQuiet);
  }
}

// Bytes found on the line before a line-paced frame goes out answer a request
// whose time-out has passed: they are refused, never taken for the next one.
void refuse_late(Core& p, const std::string& bytes) {
  LinkState& link = p.link;
  const Request nothing_sent;
  const FrameEvent frame{p.pace().now(), link.request, bytes, ReplyOutcome::NotRequested, nothing_sent, true};
  count_exchange(link.traffic, frame);
  if (p.on_frame) p.on_frame(frame);
}

// The longest reply a request can have before its line end: a frame, or the
// acknowledgement of a write.
std::size_t reply_length(const Request& r) { return r.kind == RequestKind::Write ? 5 : kFrameLength; }

// When a line-paced exchange gives up its reply: at the time-out while none
// has begun; once one has, when the line has been quiet for kReplyQuiet.
double line_reply_due(const Exchange& x) {
  return x.collected.empty() ? x.reply_deadline : std::max(x.next_check, x.last_byte + kReplyQuiet);
}

// Line pace: the look at the line after a rest, when the reply's last
// character is due and the gap after it has passed, so that a reply found
// whole then lets the next frame go out at once.
void rest_until_whole(Core& p, double whole_due) {
  Exchange& x = p.link.exchange;
  x.resting = true;
  x.whole_due = whole_due;
  x.next_check = whole_due + p.link.pace.gap;
}

// Line pace, RTS down: reads what arrived, drops the echo of the frame sent,
// and ends the exchange once the reply is whole (its carriage return, or
// more than the longest reply) or its time-out has passed.
void await_reply(Core& p, double now) {
  LinkState& link = p.link;
  Exchange& x = link.exchange;
  SerialPort& port = *p.port;
  if (const std::size_t n = port.bytes_waiting(); n > 0) {
    x.collected += port.read(n);
    x.last_byte = now;
  }
  const std::string sent = link.request.frame + '\r';
  if (!x.echo_checked &&
      (x.collected.size() >= sent.size() || sent.compare(0, x.collected.size(), x.collected) != 0)) {
    drop_echo(x.collected, sent, link.echo);
    x.echo_checked = true;
  }
  const bool whole = x.echo_checked && (x.collected.find('\r') != std::string::npos ||
                                        x.collected.size() > reply_length(link.request));
  if (whole || now >= line_reply_due(x)) {
    conclude_line(p, whole);
    return;
  }
  x.resting = false;
  if (x.echo_checked && !x.collected.empty()) {
    // Once a reply has begun, the rest of the longest reply takes its time
    // on the line: the wait does not wake for every few characters of it,
    // nor again for the gap after it.
    const std::size_t longest = reply_length(link.request) + 1;
    if (x.collected.size() < longest) {
      rest_until_whole(p, now + static_cast<double>(longest - x.collected.size()) * kCharSeconds);
      return;
    }
  }
  // Nothing of the reply yet: a line that knows when its bytes come is looked
  // at then; one with a descriptor wakes the wait when bytes arrive; one
  // without is looked at every millisecond.
  if (const std::optional<double> arrival = port.next_arrival()) {
    x.next_check = std::min(line_reply_due(x), std::max(now, *arrival));
    return;
  }
  const double look = p.line_fd() >= 0 && p.pace().watches_line() ? kReplyLookFd : kReplyLook;
  x.next_check = std::min(line_reply_due(x), now + look);
}

// Line pace: RTS is down (or the port keys none of the program's) and the
// reply is awaited until the time-out; the line is looked at now.
void begin_reply(Core& p, double now) {
  Exchange& x = p.link.exchange;
  x.phase = ExchangePhase::reply;
  x.reply_deadline = now + p.link.pace.reply_timeout;
  x.last_byte = now;
  x.resting = false;
  x.whole_due = kNever;
  x.next_check = now;
}

// An exchange that failed after sending turns the pipeline as before, and
// validates nothing.
void abandon(Core& p) {
  p.link.exchange.validate = false;
  p.link.exchange.verify_channel = 0;
  rotate(p.link);
}

// Sets the request in flight.
void set_request(LinkState& link, std::string frame, RequestKind kind, int address, int written = 0) {
  link.request.frame = std::move(frame);
  link.request.kind = kind;
  link.request.address = static_cast<int16_t>(address);
  link.request.written = static_cast<int16_t>(written);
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

// Does the exchange's steps that are due. A failing port throws PortError,
// with RTS lowered where it still can be.
void advance_exchange(Core& p) {
  Exchange& x = p.link.exchange;
  if (x.phase == ExchangePhase::idle) return;
  if (!p.port) {  // the port was closed under the exchange
    x.phase = ExchangePhase::idle;
    abandon(p);
    return;
  }
  const double now = p.pace().now();
  if (now < x.next_check) return;
  if (x.phase == ExchangePhase::reply) {
    try {
      await_reply(p, now);
    } catch (...) {
      x.phase = ExchangePhase::idle;
      abandon(p);
      throw;
    }
    return;
  }
  if (x.phase == ExchangePhase::hold) {
    x.phase = ExchangePhase::drain;
    x.deadline = x.hold_end + kDrainTimeout;
  }
  // RTS must not fall before the last stop bit has left the port; USB adapters
  // report their queue empty later than the hold time alone assumes.
  bool drained = false;
  try {
    drained = p.port->output_drained();
    if (drained) lower_transmitter(p);
  } catch (...) {
    try {
      lower_transmitter(p);
    } catch (...) {
      // The port's own failure is the one reported.
    }
    abandon(p);
    throw;
  }
  if (drained) {
    if (x.line_paced) {
      begin_reply(p, now);
      advance_exchange(p);
      return;
    }
    conclude(p);
    return;
  }
  if (now >= x.deadline) {
    try {
      lower_transmitter(p);
    } catch (...) {
      // The time-out is the failure reported.
    }
    abandon(p);
    throw PortError(p.port->name(), "the frame did not leave the port within 2 s");
  }
  x.next_check = std::min(x.deadline, now + kDrainPoll);
}

}  // namespace

void start_exchange(Core& p) {
  LinkState& link = p.link;
  // One frame on the line at a time.
  finish_exchange(p);
  // Finishing it may have lost the line: then nothing goes out.
  if (!p.port && link.status == LinkStatus::lost) return;
  SerialPort& port = open_port(p);

  const std::size_t waiting = port.bytes_waiting();
  const std::size_t length = link.request.frame.size();
  const bool line_paced = link.pace.pace == Pace::line;
  Exchange& x = link.exchange;
  x.started = p.pace().now();
  x.collected.clear();
  x.validate = false;
  x.verify_channel = 0;
  x.line_paced = line_paced;
  x.echo_checked = false;
  if (waiting > 0) {
    x.collected = port.read(waiting);
    if (line_paced) {
      refuse_late(p, std::exchange(link.line.late, {}) + x.collected);
      x.collected.clear();
    } else if (!link.pending.frame.empty()) {
      // The reply to the frame sent last starts with that frame on a line that
      // hears itself.
      drop_echo(x.collected, link.pending.frame + '\r', link.echo);
    }
  }

  std::optional<TransmitterKey> key;
  try {
    key.emplace(port);
    wait_for_clear_to_send(p, port);
    port.send(link.request.frame + '\r');
  } catch (...) {
    // Nothing was sent: the reply stays, as the diagnostics line shows it, and
    // the pipeline does not turn.
    link.reply_text = std::move(x.collected);
    x.collected.clear();
    throw;
  }

  const double sent = p.pace().now();
  if (line_paced && !port.keys_rts()) {
    // No transmitter of the program's to lower at the frame's end (the
    // port's driver, the kernel's RS-485 mode or the far end turns the line
    // around): the reply is awaited from now on, its time-out counted from
    // the frame's end, with no wake-up at that end.
    key->hand_over();
    lower_transmitter(p);
    begin_reply(p, sent);
    x.reply_deadline = sent + static_cast<double>(length + 1) * kCharSeconds + link.pace.reply_timeout;
    p.pace().drive(&p);
    return;
  }
  x.phase = ExchangePhase::hold;
  // In line pace RTS falls at the measured end of the frame, without a hold.
  x.hold_end = line_paced ? sent : sent + (length > 9 ? kFrameHold : kRequestHold);
  // The first look at the port when the hold is over, or when the last stop
  // bit should have left at 2400 baud if that is later.
  x.next_check = std::max(x.hold_end, sent + static_cast<double>(length + 1) * kCharSeconds);
  p.pace().drive(&p);
  key->hand_over();
}

void take_waiting_reply(Core& p) {
  LinkState& link = p.link;
  Exchange& x = link.exchange;
  if (exchange_busy(p) || link.pace.pace == Pace::line || link.pending.kind == RequestKind::None) return;
  if (!p.port || !line_ready(p)) return;
  std::string reply;
  try {
    if (const std::size_t n = p.port->bytes_waiting(); n > 0) reply = p.port->read(n);
  } catch (const PortError& e) {
    line_lost(p, e);
    return;
  }
  drop_echo(reply, link.pending.frame + '\r', link.echo);
  // The reply is validated against the frame it answers; the cursors each
  // request carries stay in their slots, so the order of the next requests
  // is the one the next frame would have made.
  std::swap(link.request, link.pending);
  link.reply_text = std::move(reply);
  x.started = p.pace().now();
  x.validate = true;
  x.verify_channel = 0;
  x.line_paced = false;
  const Request nothing_sent;
  take_reply(p, nothing_sent);
  std::swap(link.request, link.pending);
  link.reply_text.clear();
  // Answered: the next exchange collects no reply for it.
  link.pending.kind = RequestKind::None;
  link.pending.frame.clear();
}

bool exchange_busy(const Core& p) { return p.link.exchange.phase != ExchangePhase::idle; }

bool refuse_late_bytes(Core& p) {
  std::string& late = p.link.line.late;
  if (!p.port || exchange_busy(p)) return false;
  try {
    const std::size_t waiting = p.port->bytes_waiting();
    if (waiting == 0) {
      // The line is quiet again: what came late is refused as one reply.
      if (!late.empty()) refuse_late(p, std::exchange(late, {}));
      return false;
    }
    late += p.port->read(waiting);
  } catch (const PortError& e) {
    late.clear();
    line_lost(p, e);
  }
  return true;
}

void finish_exchange(Core& p) {
  while (exchange_busy(p)) {
    p.line_advance();
    if (!exchange_busy(p)) break;
    p.pace().step();
    p.pace().sleep_until(p.line_due());
  }
}

double Core::line_due() {
  const Exchange& x = link.exchange;
  if (x.phase == ExchangePhase::idle) return kNever;
  // A reply awaited on a descriptor: the wait ends on its bytes, else at the time-out.
  if (line_fd() >= 0 && pace().watches_line()) return line_reply_due(x);
  return x.next_check;  // also the end of the rest of a reply under way
}

// RTS is down while a reply is awaited: the line is no longer keyed.
bool Core::line_busy() {
  const ExchangePhase phase = link.exchange.phase;
  return phase == ExchangePhase::hold || phase == ExchangePhase::drain;
}

int Core::line_fd() {
  if (link.exchange.phase != ExchangePhase::reply || link.exchange.resting || !port) return -1;
  return port->wait_fd();
}

void Core::line_advance() {
  try {
    advance_exchange(*this);
  } catch (const PortError& e) {
    // Wherever the exchange is moved on (a key's wait, the console's sleep,
    // a job's pacer), a failing port is the line lost, not failed work.
    line_lost(*this, e);
  }
  // A set held while the line was keyed is stored as soon as RTS is down.
  sets.service();
}

void request_parameters(Core& p, int channel) {
  finish_exchange(p);  // the cursors below belong to the exchange in progress until it ends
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
  finish_exchange(p);
  const int m = module_first_of(module);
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
  finish_exchange(p);
  send_operation(p, [&] {
    record_write(p, w);
    set_request(p.link, parameter_frame(p.st.par, w), RequestKind::Write, p.st.par(w, kColAddress), w);
    exchange_and_validate(p, static_cast<int16_t>(w));
  });
}

}  // namespace tempbus
