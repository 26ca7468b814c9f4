// Writes the seed inputs of the reply target into the folder given: the
// simulated bus's answers to parameter and process-value requests and to
// writes, each after the header of the request it answers, and the faults the
// simulator can put on the line (bad checksum, noise before the frame, a late
// answer), plus two frames in one reply and an acknowledgement after a request.
#include <fstream>
#include <iostream>
#include <string>

#include "reply_input.h"
#include "sim/bus.h"

using namespace tempbus;
using fuzz::SentFrame;

namespace {

std::string out_dir;
double now = 0;

void seed(const std::string& name, const std::string& bytes) {
  std::ofstream(out_dir + "/" + name, std::ios::binary) << bytes;
}

// What the bus sends back for one frame, all replies in a row.
std::string answer(SimBus& bus, const std::string& frame) {
  now += 1.0;
  bus.advance(now);
  std::string bytes;
  for (const SimBus::Reply& r : bus.receive(frame + "\r", now)) bytes += r.bytes;
  return bytes;
}

std::string header(int ch, SentFrame sent, bool edit = false, uint8_t with_set = 15, uint8_t fill = 0) {
  return fuzz::reply_header(ch, module_first_of(ch), sent, edit, with_set, fill);
}

// The write frame the target builds for this header.
std::string write_frame(const std::string& head) {
  const auto in = fuzz::read_reply_input(reinterpret_cast<const uint8_t*>(head.data()), head.size());
  return fuzz::sent_text(in, fuzz::table_before(in));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: reply_seeds DIR\n";
    return 2;
  }
  out_dir = argv[1];
  SimBus bus;
  for (int ch : {1, 6, 32}) {
    seed("parameter_set_" + std::to_string(ch),
         header(ch, SentFrame::parameter_request) + answer(bus, parameter_request(ch)));
  }
  const std::string set = answer(bus, parameter_request(2));
  seed("two_frames", header(2, SentFrame::parameter_request) + set + set + "\r\n");
  const std::string bare = set.substr(0, kFrameLength);  // without the carriage return
  seed("two_frames_without_line_end", header(2, SentFrame::parameter_request) + bare + bare + "\r\n\r\n");
  seed("edit_pending", header(3, SentFrame::parameter_request, true) + answer(bus, parameter_request(3)));
  for (int m : {1, 5, 29}) {
    seed("process_values_" + std::to_string(m),
         header(m, SentFrame::process_request, false, 3) + answer(bus, process_request(m)));
  }
  for (int ch : {1, 17}) {
    const std::string head = header(ch, SentFrame::write_frame, false, 15, static_cast<uint8_t>(ch));
    seed("acknowledgement_" + std::to_string(ch), head + answer(bus, write_frame(head)));
  }
  const std::string ack = answer(bus, write_frame(header(1, SentFrame::write_frame)));
  seed("acknowledgement_after_request", header(1, SentFrame::parameter_request) + ack);
  seed("empty_reply", header(1, SentFrame::parameter_request));

  bus.set_fault(9, SimFault::Corrupt);
  seed("bad_checksum", header(9, SentFrame::parameter_request) + answer(bus, parameter_request(9)));
  bus.set_fault(10, SimFault::Noisy);
  seed("noise_before_frame", header(10, SentFrame::parameter_request) + answer(bus, parameter_request(10)));
  bus.set_fault(13, SimFault::Late);
  (void)answer(bus, process_request(13));
  seed("late_answer", header(17, SentFrame::process_request) + answer(bus, process_request(17)));
  return 0;
}
