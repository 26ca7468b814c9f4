#pragma once
// How the reply target reads its input: a four-byte request header, then the
// reply bytes as the port delivered them. The seed writer builds its inputs
// with the same functions, so a seed's acknowledgement fits its write frame.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/frames.h"

namespace tempbus::fuzz {

inline constexpr std::size_t kReplyHeader = 4;

// What went out before the reply came.
enum class SentFrame : uint8_t { none, parameter_request, process_request, write_frame };

struct ReplyInput {
  int channel = 1;  // the request's channel, 1..32
  int module = 1;   // first channel of the polled module: 1, 5, .., 29
  SentFrame sent = SentFrame::none;
  bool edit_pending = false;  // the channel is marked "A"
  uint8_t with_set = 0;       // bit j: channel module + j has a parameter set
  uint8_t fill = 0;           // seed of the table's other cells
  std::string_view reply;
};

inline ReplyInput read_reply_input(const uint8_t* data, std::size_t size) {
  ReplyInput in;
  if (size < kReplyHeader) return in;
  in.channel = 1 + data[0] % kMaxChannels;
  in.module = 1 + data[1] % 8 * 4;
  in.sent = static_cast<SentFrame>(data[2] & 3);
  in.edit_pending = (data[2] & 4) != 0;
  in.with_set = static_cast<uint8_t>(data[2] >> 4);
  in.fill = data[3];
  in.reply = std::string_view(reinterpret_cast<const char*>(data) + kReplyHeader, size - kReplyHeader);
  return in;
}

inline std::string reply_header(int channel, int module, SentFrame sent, bool edit_pending,
                                uint8_t with_set, uint8_t fill) {
  return {static_cast<char>(channel - 1), static_cast<char>((module - 1) / 4),
          static_cast<char>(static_cast<int>(sent) | (edit_pending ? 4 : 0) | (with_set << 4)),
          static_cast<char>(fill)};
}

// The table before the reply: every cell of some value, each channel at its
// own address, G4 and the mark as the header says.
inline ParTable table_before(const ReplyInput& in) {
  ParTable par;
  for (int ch = 0; ch < kChannelRows; ++ch)
    for (int col = 0; col < kColumns; ++col)
      par.cells[ch][col] = static_cast<int16_t>((in.fill * 31 + ch * 7 + col * 13) % 200 - 50);
  for (int ch = 1; ch < kChannelRows; ++ch) par(ch, kColAddress) = static_cast<int16_t>(ch);  // as scanned
  for (int j = 0; j < 4; ++j) par(in.module + j, kColG4) = (in.with_set >> j & 1) ? 5 : 0;
  par(in.channel, kColMark) = in.edit_pending ? kMarkWrite : kMarkRead;
  return par;
}

inline std::string sent_text(const ReplyInput& in, const ParTable& par) {
  switch (in.sent) {
    case SentFrame::parameter_request: return parameter_request(par(in.channel, kColAddress));
    case SentFrame::process_request: return process_request(par(in.module, kColAddress));
    case SentFrame::write_frame: return parameter_frame(par, in.channel);
    case SentFrame::none: break;
  }
  return {};
}

}  // namespace tempbus::fuzz
