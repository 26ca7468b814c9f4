/*
 * Bytes from the far end wait in incoming_ with their times, and collect() moves those now due to
 * rx_, where read() takes them. bytes_waiting(), read() and next_arrival() collect first, so they
 * answer for the clock's current time. Sending goes the other way: it logs the frame and works out
 * when the line falls idle.
 */
#include "platform/fake/memory_port.h"

#include <algorithm>
#include <limits>

#include "platform/errors.h"

namespace tempbus {

void MemoryPort::collect() {
  const double now = clock_.monotonic();
  auto due = std::stable_partition(incoming_.begin(), incoming_.end(),
                                   [now](const Incoming& in) { return in.at <= now; });
  std::vector<Incoming> arrived(incoming_.begin(), due);
  // deliver() may be called out of time order; equal times keep the order of their calls.
  std::stable_sort(arrived.begin(), arrived.end(),
                   [](const Incoming& a, const Incoming& b) { return a.at < b.at; });
  for (auto& in : arrived) rx_ += in.bytes;
  incoming_.erase(incoming_.begin(), due);
}

std::size_t MemoryPort::bytes_waiting() {
  collect();
  return rx_.size();
}

std::string MemoryPort::read(std::size_t n) {
  collect();
  n = std::min(n, rx_.size());
  std::string out = rx_.substr(0, n);
  rx_.erase(0, n);
  return out;
}

void MemoryPort::send(std::string_view bytes) {
  // A failing send is counted too but not recorded, so the one after it goes through.
  const int index = sends_++;
  if (index == fail_at_send) throw PortError("memory port", "send failed");
  const double now = clock_.monotonic();
  sent.push_back(Sent{now, std::string(bytes), rts});
  // 2400 baud, ten bits a character.
  tx_free_at_ = std::max(tx_free_at_, now) + static_cast<double>(bytes.size()) / 240.0;
  if (on_send) on_send(sent.back().bytes, now);
}

void MemoryPort::set_rts(bool raised) {
  rts = raised;
  rts_log.push_back(RtsChange{clock_.monotonic(), raised});
}

std::optional<bool> MemoryPort::cts() {
  if (!modem_lines) return std::nullopt;
  return cts_line;
}

bool MemoryPort::output_drained() {
  if (fail_drain) throw PortError("memory port", "input/output error");
  // 24 bytes sent at 5.0 on an idle line occupy it until 5.1.
  return clock_.monotonic() >= tx_free_at_ + drain_delay;
}

std::optional<double> MemoryPort::next_arrival() {
  collect();
  if (!rx_.empty()) return clock_.monotonic();
  // Infinity stays when nothing is scheduled.
  double first = std::numeric_limits<double>::infinity();
  for (const Incoming& in : incoming_) first = std::min(first, in.at);
  return first;
}

void MemoryPort::deliver(std::string bytes, double at) {
  incoming_.push_back(Incoming{at, std::move(bytes)});
}

}  // namespace tempbus
