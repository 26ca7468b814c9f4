// Reply validation on arbitrary replies: never a fault, what is stored answers
// the request's kind and address, and only the cells the request owns change:
// columns 2..34 and the mark of its channel for a parameter set, columns
// 35..43 of the module's channels with a parameter set for process values,
// nothing at all for a reply that was not taken.
#include "check.h"
#include "reply_input.h"

using namespace tempbus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < fuzz::kReplyHeader) return 0;
  const fuzz::ReplyInput in = fuzz::read_reply_input(data, size);
  ParTable par = fuzz::table_before(in);
  const ParTable before = par;
  LinkState link = fuzz::link_before(in, par);
  const WriteRecord write = link.writes.at(static_cast<std::size_t>(in.channel));

  const ReplyOutcome outcome = validate_reply(par, link);

  const bool parameter_set = outcome == ReplyOutcome::ParameterSet || outcome == ReplyOutcome::Verified ||
                             outcome == ReplyOutcome::WriteRepeated || outcome == ReplyOutcome::WriteFailed;
  for (int ch = 0; ch < kChannelRows; ++ch) {
    for (int col = 0; col < kColumns; ++col) {
      if (par.cells[ch][col] == before.cells[ch][col]) continue;
      FUZZ_REQUIRE(reply_accepted(outcome));
      const bool own_set = parameter_set && ch == in.channel && ((col >= 2 && col <= 34) || col == kColMark);
      const bool own_values = outcome == ReplyOutcome::ProcessValues && ch >= in.module &&
                              ch < in.module + 4 && has_parameter_set(before, ch) && col >= 35 &&
                              col <= 43;
      FUZZ_REQUIRE(own_set || own_values);
    }
  }
  if (parameter_set || outcome == ReplyOutcome::EditKept) {
    FUZZ_REQUIRE(in.sent == RequestKind::Parameters);
    FUZZ_REQUIRE(link.reply_text.size() == kBodyLength);
    FUZZ_REQUIRE(link.reply_text[0] == six_bit_char(link.request.address));
  }
  const bool verifying = in.mark == kMarkVerify && write.writes > 0;
  switch (outcome) {
    case ReplyOutcome::ParameterSet:
      FUZZ_REQUIRE(in.mark != kMarkWrite && !verifying);
      FUZZ_REQUIRE(par(in.channel, kColMark) == kMarkRead);
      break;
    case ReplyOutcome::EditKept:
      FUZZ_REQUIRE(in.mark == kMarkWrite);
      break;
    case ReplyOutcome::Verified:
    case ReplyOutcome::WriteFailed:
      FUZZ_REQUIRE(verifying);
      FUZZ_REQUIRE(par(in.channel, kColMark) == kMarkRead);
      FUZZ_REQUIRE(link.writes.at(static_cast<std::size_t>(in.channel)).writes == 0);
      FUZZ_REQUIRE(link.writes.at(static_cast<std::size_t>(in.channel)).result ==
                   (outcome == ReplyOutcome::Verified ? WriteResult::Verified : WriteResult::NotVerified));
      if (outcome == ReplyOutcome::WriteFailed) FUZZ_REQUIRE(write.writes >= kMaxWrites);
      break;
    case ReplyOutcome::WriteRepeated:
      // The columns sent go back, so the next write is the same frame.
      FUZZ_REQUIRE(verifying && write.writes < kMaxWrites);
      FUZZ_REQUIRE(par(in.channel, kColMark) == kMarkWrite);
      for (int col = 2; col <= kColW; ++col) FUZZ_REQUIRE(par(in.channel, col) == write.sent[col]);
      break;
    case ReplyOutcome::ProcessValues:
      FUZZ_REQUIRE(in.sent == RequestKind::ProcessValues);
      FUZZ_REQUIRE(link.reply_text.size() == kBodyLength);
      break;
    case ReplyOutcome::ChecksumFailed:
    case ReplyOutcome::NotRequested:
      FUZZ_REQUIRE(link.reply_text.size() == kBodyLength);
      break;
    case ReplyOutcome::Acknowledged:
      FUZZ_REQUIRE(in.sent == RequestKind::Write);
      FUZZ_REQUIRE(link.reply_text == kAcknowledgedText);
      break;
    case ReplyOutcome::Rejected:
      break;
  }
  return 0;
}
