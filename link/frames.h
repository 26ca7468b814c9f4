#pragma once
// The frames of the controller bus and their value codecs: the parameter and
// process-value requests, the 69-character parameter frame, six-bit characters,
// twelve-bit pairs, the additive checksum, and the validation of a reply.
#include <string>
#include <string_view>

#include "link/link_state.h"
#include "state/state.h"

namespace tempbus {

inline constexpr std::size_t kFrameLength = 69;  // parameter and process-value frames
inline constexpr std::size_t kBodyLength = 61;   // characters 9..69 of a frame

// The placeholder that stands in the reply text after an accepted acknowledgement.
inline constexpr std::string_view kAcknowledgedText =
    "1234567890123456789012345678901234567890123456789012345678901";

// Two decimal characters of the address: zero-padded, cut to the last two.
std::string address_digits(int address);

// A six-bit value travels as one character of code 64..127.
char six_bit_char(int v);
int six_bit_value(char c);  // only the six low bits count

// A twelve-bit value travels as two six-bit characters, high part first.
std::string twelve_bit_pair(int v);
int twelve_bit_value(char high, char low);  // 0..4095

// Sum of the character codes as four upper-case hexadecimal digits (the last
// four of "0000" + the sum's digits).
std::string frame_checksum(std::string_view data);

std::string parameter_request(int address);  // "R" + digits + " NT?"
std::string process_request(int address);    // "R" + digits + " NF?"
// The write frame of channel `ch` from its columns 1..34.
std::string parameter_frame(const ParTable& par, int ch);

// What validation made of a reply.
enum class ReplyOutcome {
  Rejected,        // header, checksum or acknowledgement did not fit; nothing changed
  ChecksumFailed,  // a frame whose checksum did not match; nothing changed
  NotRequested,    // a sound frame that does not answer the request; nothing changed
  ParameterSet,    // columns 2..34 of the current channel stored, mark "D"
  EditKept,        // a parameter set for a channel marked "A": the edit wins, nothing stored
  ProcessValues,   // columns 35..43 of the module's channels with a parameter set
  Acknowledged,    // the write of the previous exchange was acknowledged
  // The re-read of a written channel:
  Verified,        // it holds what was sent: stored, mark "D"
  WriteRepeated,   // it holds other values: the sent ones stay, mark "A" to write again
  WriteFailed,     // other values after the last write: the controller's stored, mark "D"
};

// True for the outcomes that took the reply as the answer to its request.
bool reply_accepted(ReplyOutcome outcome);

// Validates `reply` against the request it answers (its frame, kind, address,
// channel and module). A parameter frame answers only a parameter request to
// the address in its column 1, a process-value frame only a process-value
// request, an acknowledgement only a write; the re-read of a written channel
// is checked against its record in `writes`. Stores what an accepted reply
// carries and leaves `reply` as the outcomes describe (raw text as cut, the
// 61-character body, the placeholder, empty).
ReplyOutcome validate_reply(ParTable& par, const Request& request, std::string& reply, WriteRecords& writes);
// True when `reply` is a process-value frame whose address digits (positions
// 3 and 4) name another address than the process-value request asked.
// Controllers that leave the digits blank are not judged by them.
bool names_other_address(const Request& request, std::string_view reply);

// The same on the link's own request, reply and write records.
ReplyOutcome validate_reply(ParTable& par, LinkState& link);

}  // namespace tempbus
