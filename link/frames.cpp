#include "link/frames.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>

namespace tempbus {
namespace {


// Columns of one channel's block in a process-value frame, in block order,
// with the width of each field on the wire.
struct BlockField {
  int column;
  bool twelve_bit;
};
constexpr BlockField kProcessBlock[] = {
    {35, true},  {36, true},  {37, true}, {38, true}, {39, false},
    {40, false}, {41, false}, {42, true}, {43, false},
};
constexpr std::size_t kBlockLength = 14;

// Checks the body (characters 9..69 of a frame): its checksum over the 56
// data characters against the four that follow, compared as text.
bool body_checksum_matches(std::string_view body) {
  return frame_checksum(body.substr(0, 56)) == body.substr(56, 4);
}

void store_parameter_set(ParTable& par, int c, std::string_view body) {
  for (int col = 2; col <= 12; ++col) par(c, col) = static_cast<int16_t>(six_bit_value(body[col - 1]));
  for (int i = 0; i < 22; ++i)
    par(c, 13 + i) = static_cast<int16_t>(twelve_bit_value(body[12 + 2 * i], body[13 + 2 * i]));
}

void store_process_values(ParTable& par, int m, std::string_view body) {
  for (int ch = m; ch < m + 4; ++ch) {
    if (!has_parameter_set(par, ch)) continue;  // no parameter set: keep old values
    std::size_t at = kBlockLength * static_cast<std::size_t>(ch - m);
    for (const BlockField& f : kProcessBlock) {
      int v = f.twelve_bit ? twelve_bit_value(body[at], body[at + 1]) : six_bit_value(body[at]);
      par(ch, f.column) = static_cast<int16_t>(v);
      at += f.twelve_bit ? 2 : 1;
    }
  }
}

// The acknowledgement repeats the checksum of the frame it answers, then "Q".
// A request frame has no checksum, so only a write can be acknowledged.
ReplyOutcome check_acknowledgement(const Request& request, std::string& reply) {
  const std::string& r = reply;
  if (request.kind != RequestKind::Write) return ReplyOutcome::Rejected;
  if (r.size() < 5 || r[4] != 'Q') return ReplyOutcome::Rejected;
  if (request.frame.size() < 68 || r.compare(0, 4, request.frame, 64, 4) != 0)
    return ReplyOutcome::Rejected;
  reply = kAcknowledgedText;
  return ReplyOutcome::Acknowledged;
}

// The re-read of a channel written here: the write counts only when the
// controller holds K0..W as they were sent; otherwise the change goes out
// again, and after the last write the controller's values stand.
ReplyOutcome verify_write(ParTable& par, WriteRecord& w, int c, std::string_view body) {
  store_parameter_set(par, c, body);
  bool same = true;
  for (int col = kColK0; col <= kColW; ++col) same = same && par(c, col) == w.sent[col];
  if (!same && w.writes < kMaxWrites) {
    // All that was sent goes back, so the next write is the same frame again.
    for (int col = 2; col <= kColW; ++col) par(c, col) = w.sent[col];
    par(c, kColMark) = kMarkWrite;
    return ReplyOutcome::WriteRepeated;
  }
  par(c, kColMark) = kMarkRead;
  w.writes = 0;
  w.result = same ? WriteResult::Verified : WriteResult::NotVerified;
  return same ? ReplyOutcome::Verified : ReplyOutcome::WriteFailed;
}

}  // namespace

bool reply_accepted(ReplyOutcome outcome) {
  return outcome != ReplyOutcome::Rejected && outcome != ReplyOutcome::ChecksumFailed &&
         outcome != ReplyOutcome::NotRequested;
}

std::string address_digits(int address) {
  std::string digits = std::to_string(std::abs(address));
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return digits.substr(digits.size() - 2);
}

char six_bit_char(int v) { return static_cast<char>(64 + (v & 63)); }

int six_bit_value(char c) { return static_cast<unsigned char>(c) & 63; }

std::string twelve_bit_pair(int v) {
  int high = v / 64;  // truncated toward zero
  int low = static_cast<int16_t>(v) & 63;
  return {six_bit_char(high), six_bit_char(low)};
}

int twelve_bit_value(char high, char low) { return six_bit_value(high) * 64 + six_bit_value(low); }

std::string frame_checksum(std::string_view data) {
  unsigned sum = 0;
  for (char c : data) sum += static_cast<unsigned char>(c);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i, sum >>= 4) text[static_cast<std::size_t>(i)] = kHex[sum & 15];
  return text;
}

std::string parameter_request(int address) { return "R" + address_digits(address) + " NT?"; }

std::string process_request(int address) { return "R" + address_digits(address) + " NF?"; }

std::string parameter_frame(const ParTable& par, int ch) {
  // The files, the change box and the parameter view store only what a
  // column carries; a value beyond it would reach the controller wrapped.
  for (int col = 1; col <= 34; ++col) assert(fits_wire(col, par(ch, col)));
  std::string frame = "S " + address_digits(par(ch, kColAddress)) + "  Q ";
  for (int col = 1; col <= 12; ++col) frame += six_bit_char(par(ch, col));
  for (int col = 13; col <= 34; ++col) frame += twelve_bit_pair(par(ch, col));
  frame += frame_checksum(std::string_view(frame).substr(8));
  frame += 'Q';
  return frame;
}

ReplyOutcome validate_reply(ParTable& par, const Request& request, std::string& reply, WriteRecords& writes) {
  std::string& r = reply;
  // Two frames or more in one reply: the one that starts at character 70 counts.
  if (r.size() >= 142) r = r.substr(69, 71);
  if (r.size() < kFrameLength) return check_acknowledgement(request, reply);
  if (r[0] != 'S' || r[68] != 'Q') return ReplyOutcome::Rejected;

  const char kind = r[6];
  if (kind != 'Q' && kind != 'S') return check_acknowledgement(request, reply);

  r = r.substr(8, kBodyLength);
  if (!body_checksum_matches(r)) return ReplyOutcome::ChecksumFailed;

  if (kind == 'Q') {
    // Column 1 is the controller's address: a late answer of another
    // controller must not fill this channel's row.
    if (request.kind != RequestKind::Parameters || r[0] != six_bit_char(request.address))
      return ReplyOutcome::NotRequested;
    const int c = request.channel;
    const int16_t mark = par(c, kColMark);
    // An edit made after the request went out is newer than this reply; it is
    // written on the next write search.
    if (mark == kMarkWrite) return ReplyOutcome::EditKept;
    WriteRecord& w = writes.at(static_cast<std::size_t>(c));
    if (mark == kMarkVerify && w.writes > 0) return verify_write(par, w, c, r);
    store_parameter_set(par, c, r);
    par(c, kColMark) = kMarkRead;
    return ReplyOutcome::ParameterSet;
  }
  if (request.kind != RequestKind::ProcessValues) return ReplyOutcome::NotRequested;
  store_process_values(par, request.module, r);
  return ReplyOutcome::ProcessValues;
}

bool names_other_address(const Request& request, std::string_view reply) {
  if (request.kind != RequestKind::ProcessValues || reply.size() < kFrameLength) return false;
  if (reply[0] != 'S' || reply[6] != 'S') return false;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(reply[2]) || !digit(reply[3])) return false;
  return reply.substr(2, 2) != address_digits(request.address);
}

ReplyOutcome validate_reply(ParTable& par, LinkState& link) {
  return validate_reply(par, link.request, link.reply_text, link.writes);
}

}  // namespace tempbus
