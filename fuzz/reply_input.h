#pragma once
// How the reply target reads its input: a five-byte request header, then the
// reply bytes as the port delivered them. The seed writer builds its inputs
// with the same functions, so a seed's acknowledgement fits its write frame.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/frames.h"

namespace tempbus::fuzz {

inline constexpr std::size_t kReplyHeader = 5;

struct ReplyInput {
  int channel = 1;  // the request's channel, 1..32
  int module = 1;   // first channel of the polled module: 1, 5, .., 29
  RequestKind sent = RequestKind::None;
  int16_t mark = kMarkRead;  // the channel's mark: "D", "A", "?" or none
  uint8_t with_set = 0;      // bit j: channel module + j has a parameter set
  uint8_t fill = 0;          // seed of the table's other cells
  int16_t writes = 0;        // writes of the channel awaiting their re-read, 0..3
  bool other_address = false;  // the request went to another channel's address
  std::string_view reply;
};

inline constexpr int16_t kMarks[] = {kMarkRead, kMarkWrite, kMarkVerify, kMarkNone};

inline ReplyInput read_reply_input(const uint8_t* data, std::size_t size) {
  ReplyInput in;
  if (size < kReplyHeader) return in;
  in.channel = 1 + data[0] % kMaxChannels;
  in.module = 1 + data[1] % 8 * 4;
  in.sent = static_cast<RequestKind>(data[2] & 3);
  in.mark = kMarks[data[2] >> 2 & 3];
  in.with_set = static_cast<uint8_t>(data[2] >> 4);
  in.fill = data[3];
  in.writes = static_cast<int16_t>(data[4] & 3);
  in.other_address = (data[4] & 4) != 0;
  in.reply = std::string_view(reinterpret_cast<const char*>(data) + kReplyHeader, size - kReplyHeader);
  return in;
}

// `mark` is an index into kMarks.
inline std::string reply_header(int channel, int module, RequestKind sent, int mark, uint8_t with_set,
                                uint8_t fill, int writes = 0, bool other_address = false) {
  return {static_cast<char>(channel - 1), static_cast<char>((module - 1) / 4),
          static_cast<char>(static_cast<int>(sent) | mark << 2 | with_set << 4), static_cast<char>(fill),
          static_cast<char>(writes | (other_address ? 4 : 0))};
}

// The table before the reply: each channel at its own address, its parameter
// set in the ranges the bus carries (six bits for columns 2..12, twelve for
// 13..34), other cells of any value, G4 and the mark as the header says.
inline ParTable table_before(const ReplyInput& in) {
  ParTable par;
  for (int ch = 0; ch < kChannelRows; ++ch) {
    for (int col = 0; col < kColumns; ++col) {
      const int v = in.fill * 31 + ch * 7 + col * 13;
      par.cells[ch][col] = static_cast<int16_t>(col >= 2 && col <= 12   ? v % 64
                                                : col >= 13 && col <= 34 ? v * 37 % 4096
                                                                         : v % 200 - 50);
    }
  }
  for (int ch = 1; ch < kChannelRows; ++ch) par(ch, kColAddress) = static_cast<int16_t>(ch);  // as scanned
  for (int j = 0; j < 4; ++j) par(in.module + j, kColG4) = (in.with_set >> j & 1) ? 5 : 0;
  par(in.channel, kColMark) = in.mark;
  return par;
}

// The link as it was when the reply came: the request sent and, for a
// channel written here, the columns the write sent (the table's own).
inline LinkState link_before(const ReplyInput& in, const ParTable& par) {
  LinkState link;
  link.request.channel = static_cast<int16_t>(in.channel);
  link.request.module = static_cast<int16_t>(in.module);
  link.request.kind = in.sent;
  const int asked = in.sent == RequestKind::ProcessValues ? in.module : in.channel;
  link.request.address = static_cast<int16_t>(in.other_address ? asked % kMaxChannels + 1 : asked);
  switch (in.sent) {
    case RequestKind::Parameters: link.request.frame = parameter_request(link.request.address); break;
    case RequestKind::ProcessValues: link.request.frame = process_request(link.request.address); break;
    case RequestKind::Write: link.request.frame = parameter_frame(par, in.channel); break;
    case RequestKind::None: break;
  }
  WriteRecord& w = link.writes.at(static_cast<std::size_t>(in.channel));
  w.writes = in.writes;
  if (in.writes > 0) {
    w.result = WriteResult::Pending;
    for (int col = 1; col <= kColW; ++col) w.sent[static_cast<std::size_t>(col)] = par(in.channel, col);
  }
  link.reply_text = std::string(in.reply);
  return link;
}

}  // namespace tempbus::fuzz
