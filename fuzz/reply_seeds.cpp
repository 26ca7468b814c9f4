// Writes the seed inputs of the reply target into the folder given: the
// simulated bus's answers to parameter and process-value requests and to
// writes, each after the header of the request it answers; the re-read after
// a write, taken and not taken; the faults the simulator puts on the line (bad
// checksum, noise before the frame, a late answer); two frames in one reply;
// answers to another request.
#include <fstream>
#include <iostream>
#include <string>

#include "reply_input.h"
#include "sim/bus.h"

using namespace tempbus;

namespace {

std::string out_dir;
double now = 0;

// Marks as reply_header takes them.
constexpr int kRead = 0, kEdited = 1, kWritten = 2;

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

std::string header(int ch, RequestKind sent, int mark = kRead, uint8_t with_set = 15, uint8_t fill = 0,
                   int writes = 0) {
  return fuzz::reply_header(ch, module_first_of(ch), sent, mark, with_set, fill, writes);
}

// The frame the target sends for this header.
std::string sent_frame(const std::string& head) {
  const auto in = fuzz::read_reply_input(reinterpret_cast<const uint8_t*>(head.data()), head.size());
  return fuzz::link_before(in, fuzz::table_before(in)).request.frame;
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
         header(ch, RequestKind::Parameters) + answer(bus, parameter_request(ch)));
  }
  const std::string set = answer(bus, parameter_request(2));
  seed("two_frames", header(2, RequestKind::Parameters) + set + set + "\r\n");
  const std::string bare = set.substr(0, kFrameLength);  // without the carriage return
  seed("two_frames_without_line_end", header(2, RequestKind::Parameters) + bare + bare + "\r\n\r\n");
  seed("edit_pending", header(3, RequestKind::Parameters, kEdited) + answer(bus, parameter_request(3)));
  seed("parameter_set_of_another_channel", header(4, RequestKind::Parameters) + set);
  seed("parameter_set_after_process_request", header(2, RequestKind::ProcessValues) + set);
  for (int m : {1, 5, 29}) {
    seed("process_values_" + std::to_string(m),
         header(m, RequestKind::ProcessValues, kRead, 3) + answer(bus, process_request(m)));
  }
  for (int ch : {1, 17}) {
    const std::string head = header(ch, RequestKind::Write, kRead, 15, static_cast<uint8_t>(ch));
    seed("acknowledgement_" + std::to_string(ch), head + answer(bus, sent_frame(head)));
  }
  const std::string ack = answer(bus, sent_frame(header(1, RequestKind::Write)));
  seed("acknowledgement_after_request", header(1, RequestKind::Parameters) + ack);
  seed("empty_reply", header(1, RequestKind::Parameters));

  // The re-read after a write: the controller took the values, or still
  // holds its own after the first and after the last write.
  const std::string reread_head = header(7, RequestKind::Parameters, kWritten, 15, 0, 1);
  const std::string own = answer(bus, parameter_request(7));
  (void)answer(bus, sent_frame(header(7, RequestKind::Write)));
  seed("write_verified", reread_head + answer(bus, parameter_request(7)));
  seed("write_not_taken", reread_head + own);
  seed("write_not_taken_after_last", header(7, RequestKind::Parameters, kWritten, 15, 0, kMaxWrites) + own);

  bus.set_fault(9, SimFault::Corrupt);
  seed("bad_checksum", header(9, RequestKind::Parameters) + answer(bus, parameter_request(9)));
  bus.set_fault(10, SimFault::Noisy);
  seed("noise_before_frame", header(10, RequestKind::Parameters) + answer(bus, parameter_request(10)));
  bus.set_fault(13, SimFault::Late);
  (void)answer(bus, parameter_request(13));
  seed("late_answer", header(14, RequestKind::Parameters) + answer(bus, parameter_request(14)));
  return 0;
}
