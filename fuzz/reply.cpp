// Reply validation on arbitrary replies: never a fault, and only the cells the
// request owns change: columns 2..34 and the mark of its channel for a
// parameter set, columns 35..43 of the module's channels for process values,
// nothing at all for any other outcome.
#include "check.h"
#include "reply_input.h"

using namespace tempbus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < fuzz::kReplyHeader) return 0;
  const fuzz::ReplyInput in = fuzz::read_reply_input(data, size);
  ParTable par = fuzz::table_before(in);
  const ParTable before = par;
  LinkState link;
  link.current_channel = static_cast<int16_t>(in.channel);
  link.module_cursor = static_cast<int16_t>(in.module);
  link.frame_text = fuzz::sent_text(in, par);
  link.reply_text = std::string(in.reply);

  const ReplyOutcome outcome = validate_reply(par, link);

  for (int ch = 0; ch < kChannelRows; ++ch) {
    for (int col = 0; col < kColumns; ++col) {
      if (par.cells[ch][col] == before.cells[ch][col]) continue;
      const bool own_set = outcome == ReplyOutcome::ParameterSet && ch == in.channel &&
                           ((col >= 2 && col <= 34) || col == kColMark);
      const bool own_values = outcome == ReplyOutcome::ProcessValues && ch >= in.module &&
                              ch < in.module + 4 && has_parameter_set(before, ch) && col >= 35 &&
                              col <= 43;
      FUZZ_REQUIRE(own_set || own_values);
    }
  }
  switch (outcome) {
    case ReplyOutcome::ParameterSet:
      FUZZ_REQUIRE(!in.edit_pending);
      FUZZ_REQUIRE(par(in.channel, kColMark) == kMarkRead);
      FUZZ_REQUIRE(link.reply_text.size() == kBodyLength);
      break;
    case ReplyOutcome::EditKept:
      FUZZ_REQUIRE(in.edit_pending);
      FUZZ_REQUIRE(link.reply_text.size() == kBodyLength);
      break;
    case ReplyOutcome::ChecksumFailed:
    case ReplyOutcome::ProcessValues:
      FUZZ_REQUIRE(link.reply_text.size() == kBodyLength);
      break;
    case ReplyOutcome::Acknowledged:
      FUZZ_REQUIRE(in.sent == fuzz::SentFrame::write_frame);
      FUZZ_REQUIRE(link.reply_text == kAcknowledgedText);
      break;
    case ReplyOutcome::Rejected:
      break;
  }
  return 0;
}
