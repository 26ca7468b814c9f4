// Writes the seed inputs of the reply target into the folder given: parameter
// sets, process values and acknowledgements as the controllers send them, and
// the faults the validation tests name (second frame, bad checksum, a pending
// edit, an acknowledgement without a write).
#include <fstream>
#include <iostream>
#include <string>

#include "reply_input.h"

using namespace tempbus;
using fuzz::SentFrame;

namespace {

std::string out_dir;

void seed(const std::string& name, const std::string& bytes) {
  std::ofstream(out_dir + "/" + name, std::ios::binary) << bytes;
}

// A parameter set with every column filled, sent back by channel ch.
std::string parameter_reply(int ch, int base) {
  ParTable sent;
  sent(ch, kColAddress) = static_cast<int16_t>(ch);
  for (int col = 2; col <= 12; ++col) sent(ch, col) = static_cast<int16_t>((base + col) & 63);
  for (int col = 13; col <= 34; ++col) sent(ch, col) = static_cast<int16_t>((base * 37 + col * 101) % 4096);
  sent(ch, kColG4) = 5;
  return parameter_frame(sent, ch);
}

std::string process_reply(int m, int x0) {
  std::string body;
  for (int j = 0; j < 4; ++j) {
    int x = x0 + j;
    body += twelve_bit_pair(x) + twelve_bit_pair(4 * x) + twelve_bit_pair(500 + j) +
            twelve_bit_pair(7) + six_bit_char(12) + six_bit_char(8) + six_bit_char(4) +
            twelve_bit_pair(99) + six_bit_char(3);
  }
  return "S " + address_digits(m) + "  S " + body + frame_checksum(body) + "Q";
}

std::string header(int ch, SentFrame sent, bool edit = false, uint8_t with_set = 15, uint8_t fill = 0) {
  return fuzz::reply_header(ch, module_first_of(ch), sent, edit, with_set, fill);
}

// The acknowledgement of the write frame the target builds for this header.
std::string acknowledgement(const std::string& head) {
  const auto in = fuzz::read_reply_input(reinterpret_cast<const uint8_t*>(head.data()), head.size());
  const std::string frame = fuzz::sent_text(in, fuzz::table_before(in));
  return frame.substr(64, 4) + "Q";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: reply_seeds DIR\n";
    return 2;
  }
  out_dir = argv[1];
  for (int ch : {1, 6, 32}) {
    seed("parameter_set_" + std::to_string(ch), header(ch, SentFrame::parameter_request) + parameter_reply(ch, ch) + "\r");
  }
  const std::string set = parameter_reply(2, 1);
  seed("parameter_set_trailing", header(2, SentFrame::parameter_request) + set + "\r\ntrailing bytes");
  seed("two_frames", header(2, SentFrame::parameter_request) + set + set + "\r\n\r\n");
  seed("edit_pending", header(3, SentFrame::parameter_request, true) + parameter_reply(3, 4) + "\r");
  std::string bad = set;
  bad[20] = static_cast<char>(bad[20] + 1);
  seed("bad_checksum", header(2, SentFrame::parameter_request) + bad + "\r");
  for (int m : {1, 5, 29}) {
    seed("process_values_" + std::to_string(m),
         header(m, SentFrame::process_request, false, 3) + process_reply(m, 300) + "\r");
  }
  for (int ch : {1, 17}) {
    const std::string head = header(ch, SentFrame::write_frame, false, 15, static_cast<uint8_t>(ch));
    seed("acknowledgement_" + std::to_string(ch), head + acknowledgement(head) + "\r");
  }
  const std::string head = header(1, SentFrame::write_frame);
  seed("acknowledgement_after_request", header(1, SentFrame::parameter_request) + acknowledgement(head) + "\r");
  seed("empty_reply", header(1, SentFrame::parameter_request));
  return 0;
}
