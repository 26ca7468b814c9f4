/*
 * Keeps replies in two stages: send() hands a frame to the simulated bus and queues each reply
 * byte in incoming_ with its arrival time, and collect() moves the bytes whose time has come into
 * rx_, where the reading methods find them.
 */
#include "sim/sim_port.h"

#include <algorithm>
#include <limits>

namespace tempbus {

SimPort::SimPort(Clock& clock, SimBus::Options options) : clock_(clock), bus_(options) {}

void SimPort::collect() {
  const double now = clock_.monotonic();
  bus_.advance(now);
  while (!incoming_.empty() && incoming_.front().at <= now) {
    rx_ += incoming_.front().byte;
    incoming_.pop_front();
  }
}

std::size_t SimPort::bytes_waiting() {
  collect();
  return rx_.size();
}

std::string SimPort::read(std::size_t n) {
  collect();
  n = std::min(n, rx_.size());
  std::string out = rx_.substr(0, n);
  rx_.erase(0, n);
  return out;
}

std::optional<double> SimPort::next_arrival() {
  collect();
  if (!rx_.empty()) return clock_.monotonic();
  return incoming_.empty() ? std::numeric_limits<double>::infinity() : incoming_.front().at;
}

void SimPort::send(std::string_view bytes) {
  const double now = clock_.monotonic();
  // A frame sent while an earlier one is still leaving lines up behind it, and output_drained()
  // stays false until the last has gone.
  tx_free_at_ = std::max(tx_free_at_, now) + static_cast<double>(bytes.size()) * kCharTime;
  for (SimBus::Reply& r : bus_.receive(bytes, tx_free_at_)) {
    double at = r.start;
    for (char b : r.bytes) {
      at += kCharTime;
      // Replies of successive frames stay in order on the line.
      if (!incoming_.empty()) at = std::max(at, incoming_.back().at);
      incoming_.push_back({at, b});
    }
  }
}

}  // namespace tempbus
