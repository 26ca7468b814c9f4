/*
 * Plays the controllers' side of the bus for bytes sent by the PC. receive first brings the
 * thermal models up to the given time, then gathers bytes into line_ until a carriage return
 * completes a frame. answer decodes the frame, reads or changes the addressed controller, and
 * hands the response to reply, which applies that channel's fault and a random delay. One random
 * generator serves models, delays and faults, so a run repeats only if the same calls come in the
 * same order with the same times.
 */
#include "sim/bus.h"

#include <algorithm>

#include "link/frames.h"

namespace tempbus {
namespace {

constexpr double kModelStep = 0.25;
constexpr double kLongestCatchUp = 600;  // after a longer pause the models jump

// Deaf, Late and the other faults count as answering here; their effect comes later, in answer,
// reply or the controller itself.
bool answers(const SimController& c) {
  return c.fault != SimFault::Absent && c.fault != SimFault::Silent;
}

}  // namespace

SimBus::SimBus() : SimBus(Options{}) {}

// Controllers beyond options.channels are still built, then marked absent. This keeps channel(ch)
// valid for them, and the random draws for the parameter sets do not depend on the channel count.
SimBus::SimBus(Options options) : options_(options), rng_(options.seed) {
  for (int ch = 1; ch <= kMaxChannels; ++ch) {
    controllers_.emplace_back(ch, rng_);
    if (ch > options_.channels) controllers_.back().fault = SimFault::Absent;
  }
}

void SimBus::advance(double time) {
  // On the first call, or after a gap of more than 600 s, the model clock is set one step short of
  // `time`, so one step is run instead of thousands.
  if (model_time_ < 0 || time - model_time_ > kLongestCatchUp) model_time_ = time - kModelStep;
  // Whole steps only; the rest waits for a later call. From 10.0 to 10.6 two steps run and the
  // model clock stands at 10.5. A `time` that lies before the model clock runs none.
  while (model_time_ + kModelStep <= time) {
    for (SimController& c : controllers_) c.advance(kModelStep, rng_);
    model_time_ += kModelStep;
  }
}

std::vector<SimBus::Reply> SimBus::receive(std::string_view bytes, double time) {
  advance(time);
  std::vector<Reply> out;
  for (char b : bytes) {
    if (b != '\r') {
      // A line longer than any frame is noise; keep only its tail.
      if (line_.size() > 200) line_.erase(0, line_.size() - 100);
      line_ += b;
      continue;
    }
    std::string frame;
    // Takes the finished line and leaves line_ empty for the next frame; the carriage return is
    // not part of `frame`.
    frame.swap(line_);
    // Answers held back by a late channel go out now, after this request.
    for (std::string& held : late_) {
      std::uniform_real_distribution<double> delay(options_.min_delay, options_.max_delay);
      out.push_back({time + delay(rng_), std::move(held)});
    }
    // Must be emptied before answer runs: a late channel's reply to this frame is put in late_ and
    // has to wait for the next one.
    late_.clear();
    std::string outcome = answer(frame, time, out);
    if (keep_events) events.push_back({time, frame, std::move(outcome)});
  }
  // Replies never overlap on the line: each starts after the previous one ended.
  double free_at = 0;
  // A parameter reply has 70 bytes, about 0.29 s at 1/240 s each. If it starts at 10.03, a second
  // one due at 10.05 is moved to about 10.32.
  for (Reply& r : out) {
    r.start = std::max(r.start, free_at);
    free_at = r.start + static_cast<double>(r.bytes.size()) * options_.char_time;
  }
  return out;
}

// Looks for the address held in the parameters, not the position in the list: "07" finds the first
// controller whose address is 7. Null when the text is not two digits or no controller has that
// address.
SimController* SimBus::addressed(std::string_view digits) {
  if (digits.size() != 2 || digits[0] < '0' || digits[0] > '9' || digits[1] < '0' || digits[1] > '9')
    return nullptr;
  const int address = (digits[0] - '0') * 10 + (digits[1] - '0');
  for (SimController& c : controllers_)
    if (c.params[kColAddress] == address) return &c;
  return nullptr;
}

std::string SimBus::answer(const std::string& frame, double time, std::vector<Reply>& out) {
  // Requests: "R" + two digits + " NT?" (parameters) or " NF?" (process values).
  if (frame.size() == 7 && frame[0] == 'R' && (frame.substr(3) == " NT?" || frame.substr(3) == " NF?")) {
    SimController* c = addressed(std::string_view(frame).substr(1, 2));
    if (!c || !answers(*c)) return "no answer";
    const std::string digits = frame.substr(1, 2);
    std::string body;
    std::string head;
    if (frame[5] == 'T') {
      head = "S " + digits + "  Q ";
      // 12 single characters and 22 pairs make the 56 data characters, the same layout the write
      // branch below reads back.
      for (int col = kColAddress; col <= kColK9; ++col) body += six_bit_char(c->params[col]);
      for (int col = kColH0; col <= kColW; ++col) body += twelve_bit_pair(c->params[col]);
    } else {
      // A module answers for its four loops when addressed by its first one.
      const int first = module_first_of(static_cast<int>(c - controllers_.data()) + 1);
      if (first != c - controllers_.data() + 1) return "not a module address";
      head = "S " + digits + "  S ";
      // Four blocks of 14 characters again make 56. Only the first loop's fault decides whether
      // and how the module replies; a silent loop behind it still has its values sent.
      for (int ch = first; ch < first + 4; ++ch) {
        const SimController& m = channel(ch);
        body += m.fault == SimFault::Absent ? std::string(14, '@') : m.process_block();
      }
    }
    return reply(*c, head + body + frame_checksum(body) + "Q\r", time, out);
  }
  // A write: the 69-character parameter frame with a checksum that fits.
  if (frame.size() == kFrameLength && frame[0] == 'S' && frame[6] == 'Q' && frame[68] == 'Q') {
    SimController* c = addressed(std::string_view(frame).substr(2, 2));
    if (!c || !answers(*c)) return "no answer";
    // The checksum covers the 56 data characters alone, not the address in front of them.
    const std::string checksum = frame_checksum(std::string_view(frame).substr(8, 56));
    if (checksum != frame.substr(64, 4)) return "bad checksum, ignored";
    if (c->fault == SimFault::Deaf) return "write ignored, deaf";
    // Stored before the acknowledgement goes through reply, so a corrupt or late channel has taken
    // the write even when the PC gets no proper acknowledgement.
    c->apply_parameters(std::string_view(frame).substr(8, 56));
    return "written; " + reply(*c, checksum + "Q\r", time, out);
  }
  return "not understood";
}

std::string SimBus::reply(SimController& c, std::string bytes, double time, std::vector<Reply>& out) {
  std::uniform_real_distribution<double> delay(options_.min_delay, options_.max_delay);
  switch (c.fault) {
    // Data starts at index 8, so changing index 9 leaves the header intact. A write
    // acknowledgement is only 6 bytes and carries no data, so its first checksum character is
    // replaced by one that is sure to differ.
    case SimFault::Corrupt:
      // One data character off by one: the checksum no longer fits.
      if (bytes.size() > 20) bytes[9] = static_cast<char>(bytes[9] ^ 1);
      else bytes[0] = bytes[0] == 'F' ? 'E' : 'F';
      break;
    case SimFault::Noisy:
      // One flag serves the whole bus: with several noisy channels, every other reply among them
      // all gets the junk, beginning with the first.
      noisy_turn_ = !noisy_turn_;
      if (noisy_turn_) {
        std::uniform_int_distribution<int> count(1, 8), byte(0, 255);
        std::string junk(static_cast<std::size_t>(count(rng_)), ' ');
        for (char& j : junk) j = static_cast<char>(byte(rng_));
        bytes.insert(0, junk);
      }
      break;
    case SimFault::Late:
      late_.push_back(std::move(bytes));
      return "answer held back";
    default:
      break;
  }
  out.push_back({time + delay(rng_), std::move(bytes)});
  return c.fault == SimFault::None ? "answered" : std::string("answered, ") + sim_fault_name(c.fault);
}

}  // namespace tempbus
