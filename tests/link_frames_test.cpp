// Frames, codecs and the validation of replies.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>
#include <string>

#include "link/frames.h"

namespace tempbus {
namespace {

// A parameter set with every column of a plain channel filled.
void fill_channel(ParTable& par, int ch, int base) {
  // The values are kept within what a frame can carry, so a set that has gone through a frame can
  // be compared exactly. Columns 1 to 12 travel as one six-bit character, hence the mask with 63,
  // and 13 to 34 as a twelve-bit pair, hence the modulus 4096. G4 is overwritten last with a
  // positive number, whatever the formula gave it.
  par(ch, kColAddress) = static_cast<int16_t>(ch);
  for (int col = 2; col <= 12; ++col) par(ch, col) = static_cast<int16_t>((base + col) & 63);
  for (int col = 13; col <= 34; ++col) par(ch, col) = static_cast<int16_t>((base * 37 + col * 101) % 4096);
  par(ch, kColG4) = 5;
}

// A process-value frame for the module of m as a controller sends it.
std::string process_frame(int m, int x0) {
  std::string body;
  for (int j = 0; j < 4; ++j) {
    int x = x0 + j;
    // Nine values per channel, in the order of columns 35 to 43, take 14 characters. Four channels
    // make a body of 56, so with the 8-character header, four checksum digits and the closing Q
    // the frame is 69 long, like a parameter frame. With x0 = 300 the second channel carries 301,
    // 1204 and 501 in its first three values.
    body += twelve_bit_pair(x) + twelve_bit_pair(4 * x) + twelve_bit_pair(500 + j) +
            twelve_bit_pair(7) + six_bit_char(12) + six_bit_char(8) + six_bit_char(4) +
            twelve_bit_pair(99) + six_bit_char(3);
  }
  return "S " + address_digits(m) + "  S " + body + frame_checksum(body) + "Q";
}

// The link as it stands after sending `kind` to `address` for channel/module `c`.
LinkState asked(RequestKind kind, int c, int address) {
  // Address and channel are separate arguments because a table row may hold a controller address
  // other than its own number. The module is the first channel of the group of four, so 6 gives 5.
  // The request's frame text stays unset, and tests in which it matters fill it in.
  LinkState link;
  link.request.kind = kind;
  link.request.address = static_cast<int16_t>(address);
  link.request.channel = static_cast<int16_t>(c);
  link.request.module = static_cast<int16_t>(module_first_of(c));
  return link;
}

TEST(Frames, AddressDigitsAndRequests) {
  struct Case {
    int address;
    const char* digits;
  } cases[] = {{7, "07"}, {12, "12"}, {0, "00"}, {105, "05"}, {-3, "03"}, {32, "32"}};
  // The digits are the last two of the absolute value: 105 gives 05 and -3 gives 03.
  for (const Case& c : cases) EXPECT_EQ(address_digits(c.address), c.digits) << c.address;

  // Request of channel 3 on the wire: 52 30 33 20 4E 54 3F, then the CR the exchange adds.
  EXPECT_EQ(parameter_request(3) + '\r', std::string("\x52\x30\x33\x20\x4E\x54\x3F\x0D"));
  EXPECT_EQ(process_request(29), "R29 NF?");
}

TEST(Frames, ValueCodecs) {
  struct Case {
    int value;
    int high, low;  // character codes on the wire
    int decoded;
  } cases[] = {{4095, 127, 127, 4095}, {64, 65, 64, 64},   {0, 64, 64, 0},
               {4096, 64, 64, 0},      {-1, 64, 127, 63},  {1000, 79, 104, 1000}};
  // Each character is 64 plus six bits, high half first: 1000 is 15 * 64 + 40, sent as 79 and 104.
  // Values outside 0..4095 do not survive the trip. 4096 comes back as 0, and -1 as 63, because
  // its high half is sent as zero.
  for (const Case& c : cases) {
    std::string pair = twelve_bit_pair(c.value);
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(pair[0]), c.high) << c.value;
    EXPECT_EQ(static_cast<unsigned char>(pair[1]), c.low) << c.value;
    EXPECT_EQ(twelve_bit_value(pair[0], pair[1]), c.decoded) << c.value;
  }
  EXPECT_EQ(six_bit_char(63), 127);
  EXPECT_EQ(six_bit_char(65), 'A');            // only the low six bits travel
  EXPECT_EQ(six_bit_value('\x05'), 5);          // any received character counts by its low bits
  EXPECT_EQ(six_bit_value(static_cast<char>(0xC1)), 1);
  EXPECT_EQ(frame_checksum(std::string(10, 'd')), "03E8");  // a sum of 1000
}

TEST(Frames, ParameterFrameOfChannelOne) {
  ParTable par;
  par(1, kColAddress) = 1;
  par(1, kColG4) = 1;
  std::string frame = parameter_frame(par, 1);
  // The 56 body characters are 12 single ones for columns 1 to 12 and 22 pairs for columns 13 to
  // 34. The first 65 is address 1. The second, at place 42, is the low half of column 27, G4. The
  // sum is 54 * 64 + 2 * 65 = 3586, which is 0E02 in hexadecimal.
  std::string expected = "S 01  Q " + std::string(1, char(65)) + std::string(40, char(64)) +
                         std::string(1, char(65)) + std::string(14, char(64)) + "0E02Q";
  EXPECT_EQ(frame, expected);
  EXPECT_EQ(frame.size(), kFrameLength);
}

TEST(Validation, ParameterReplyStoresColumnsTwoToThirtyFourAndMarksRead) {
  ParTable sent, par;
  fill_channel(sent, 6, 3);
  sent(6, kColAddress) = 9;  // stored under the request's channel, whatever row it came from
  LinkState link = asked(RequestKind::Parameters, 4, 9);
  // The address in the frame has to match the one asked, here 9, although the set goes to row 4.
  // Column 1 is compared but not stored, so the row's own address must be in place beforehand.
  par(4, kColAddress) = 9;
  link.reply_text = parameter_frame(sent, 6) + "\r\ntrailing bytes";  // 69..141: the rest is ignored
  EXPECT_EQ(validate_reply(par, link), ReplyOutcome::ParameterSet);
  EXPECT_EQ(par(4, kColAddress), 9);
  for (int col = 2; col <= 34; ++col) EXPECT_EQ(par(4, col), sent(6, col)) << col;
  EXPECT_EQ(par(4, kColMark), kMarkRead);
  // An accepted reply is reduced to its body: header, checksum, closing Q and trailing bytes are
  // gone.
  EXPECT_EQ(link.reply_text.size(), kBodyLength);
}

TEST(Validation, LongRepliesAreCutBeforeChecking) {
  ParTable sent;
  fill_channel(sent, 2, 1);
  const std::string frame = parameter_frame(sent, 2);
  struct Case {
    std::string reply;
    ReplyOutcome outcome;
  } cases[] = {
      // 142 characters: characters 70..140 are the second frame.
      {frame + frame + "\r\n\r\n", ReplyOutcome::ParameterSet},
      // The first frame alone at the front of a 142-character reply is lost.
      {frame + std::string(73, '@'), ReplyOutcome::Rejected},
      // 141 characters are not cut: the first frame counts.
      {frame + std::string(72, '@'), ReplyOutcome::ParameterSet},
  };
  for (const Case& c : cases) {
    ParTable par;
    LinkState link = asked(RequestKind::Parameters, 2, 2);
    link.reply_text = c.reply;
    EXPECT_EQ(validate_reply(par, link), c.outcome) << c.reply.size();
    // Comparing the two conditions checks both directions: a stored set is marked as read, and a
    // rejected reply leaves no read mark.
    EXPECT_EQ(par(2, kColMark) == kMarkRead, c.outcome == ReplyOutcome::ParameterSet);
  }
}

TEST(Validation, RejectsBadHeadersAndChecksums) {
  ParTable sent;
  sent(1, kColAddress) = 1;
  sent(1, kColG4) = 1;
  const std::string good = parameter_frame(sent, 1);  // checksum 0E02
  auto with = [&](std::size_t pos, char c) {
    std::string s = good;
    s[pos] = c;
    return s;
  };
  // The checksum 0E02 contains a letter, which this case depends on; with digits only, the
  // lower-case copy would equal the sound frame. Places 64 to 67 follow 8 header and 56 body
  // characters.
  std::string lower = good;
  for (std::size_t i = 64; i < 68; ++i) lower[i] = static_cast<char>(std::tolower(lower[i]));

  struct Case {
    std::string reply;
    ReplyOutcome outcome;
    std::size_t length_after;
  } cases[] = {
      {with(0, 'T'), ReplyOutcome::Rejected, 69},
      {with(68, 'R'), ReplyOutcome::Rejected, 69},
      {with(20, static_cast<char>(good[20] + 1)), ReplyOutcome::ChecksumFailed, 61},
      {lower, ReplyOutcome::ChecksumFailed, 61},
      {with(6, 'X'), ReplyOutcome::Rejected, 69},  // unknown kind goes to the acknowledgement check
      {"", ReplyOutcome::Rejected, 0},
  };
  for (const Case& c : cases) {
    ParTable par;
    LinkState link = asked(RequestKind::Parameters, 1, 1);
    link.reply_text = c.reply;
    EXPECT_EQ(validate_reply(par, link), c.outcome) << c.reply;
    // The length shows how far the check got. A reply refused for its header or its end stays at
    // 69, while one with a wrong checksum has already lost the 8 header characters and is at 61.
    EXPECT_EQ(link.reply_text.size(), c.length_after) << c.reply;
    EXPECT_EQ(par(1, kColMark), kMarkNone);
    // The case that alters place 20 hits the high half of column 13. Had it been stored in spite
    // of its checksum, the cell would hold 64.
    EXPECT_EQ(par(1, 13), 0);
  }
}

// Channel 1 of the frame checksum example: 0E02.
TEST(Validation, AcknowledgementOnlyAfterItsOwnFrame) {
  ParTable par;
  par(1, kColAddress) = 1;
  par(1, kColG4) = 1;
  struct Case {
    std::string frame;
    std::string reply;
    ReplyOutcome outcome;
  } cases[] = {
      {parameter_frame(par, 1), "0E02Q\r", ReplyOutcome::Acknowledged},
      {parameter_frame(par, 1), "0E02Qanything", ReplyOutcome::Acknowledged},
      {parameter_frame(par, 1), "0e02Q\r", ReplyOutcome::Rejected},
      {parameter_frame(par, 1), "0E02", ReplyOutcome::Rejected},
      {parameter_frame(par, 1), "0E03Q\r", ReplyOutcome::Rejected},
      {parameter_request(1), "0E02Q\r", ReplyOutcome::Rejected},
      {"", "0E02Q\r", ReplyOutcome::Rejected},
  };
  for (const Case& c : cases) {
    // The request kind follows from the length of the frame sent: 69 characters make a write,
    // while a parameter request or an empty frame does not. An acknowledgement repeats the
    // checksum of the written frame, so 0E02Q is right only after the frame whose sum is 0E02.
    LinkState link = asked(c.frame.size() == kFrameLength ? RequestKind::Write : RequestKind::Parameters, 1, 1);
    link.request.frame = c.frame;
    link.reply_text = c.reply;
    ParTable before = par;
    EXPECT_EQ(validate_reply(par, link), c.outcome) << c.reply << " after " << c.frame;
    EXPECT_EQ(link.reply_text,
              c.outcome == ReplyOutcome::Acknowledged ? std::string(kAcknowledgedText) : c.reply);
    // An acknowledgement does not touch the table, not even the channel's mark.
    EXPECT_EQ(par.cells, before.cells);
  }
}

TEST(Validation, ProcessFrameUpdatesOnlyChannelsWithParameterSet) {
  ParTable par;
  par(5, kColG4) = 3;
  par(6, kColG4) = 1;
  par(7, kColG4) = 0;
  par(8, kColG4) = -2;
  par(7, kColX) = 111;
  par(8, kColX) = 222;
  LinkState link = asked(RequestKind::ProcessValues, 5, 5);
  // The channel is set apart from the module on purpose: process values must go to the four rows
  // from module 5 on, and the channel of the request must play no part.
  link.request.channel = 2;
  link.reply_text = process_frame(5, 300) + "\r";
  EXPECT_EQ(validate_reply(par, link), ReplyOutcome::ProcessValues);
  EXPECT_EQ(par(5, kColX), 300);
  EXPECT_EQ(par(5, kColE8), 1200);
  EXPECT_EQ(par(5, kColY), 500);
  EXPECT_EQ(par(5, 38), 7);
  EXPECT_EQ(par(5, 39), 12);
  EXPECT_EQ(par(5, kColE3), 8);
  EXPECT_EQ(par(5, kColE4), 4);
  EXPECT_EQ(par(5, 42), 99);
  EXPECT_EQ(par(5, 43), 3);
  EXPECT_EQ(par(6, kColX), 301);
  EXPECT_EQ(par(6, kColY), 501);
  // Channels 7 and 8 have a G4 of 0 and -2, so their old X stays although the frame carries 302
  // and 303 for them.
  EXPECT_EQ(par(7, kColX), 111);
  EXPECT_EQ(par(8, kColX), 222);
  EXPECT_EQ(par(5, kColMark), kMarkNone);
}

TEST(Validation, PendingEditWinsOverAnOlderParameterReply) {
  ParTable sent, par;
  fill_channel(sent, 3, 4);
  par(3, kColW) = 350;
  par(3, kColMark) = kMarkWrite;
  LinkState link = asked(RequestKind::Parameters, 3, 3);
  link.reply_text = parameter_frame(sent, 3);
  EXPECT_EQ(validate_reply(par, link), ReplyOutcome::EditKept);
  EXPECT_EQ(par(3, kColW), 350);
  EXPECT_EQ(par(3, kColMark), kMarkWrite);
  // The frame is sound and carries 1461 for column 13, so a zero here shows that the whole set was
  // dropped and not just the edited W.
  EXPECT_EQ(par(3, 13), 0);
}

// A sound frame is taken only as the answer to its own kind of request, and a
// parameter frame only from the address it was asked of.
TEST(Validation, FramesThatAnswerAnotherRequestAreRejected) {
  ParTable sent;
  fill_channel(sent, 6, 3);
  const std::string param = parameter_frame(sent, 6);
  struct Case {
    const char* what;
    std::string reply;
    RequestKind kind;
    int address;
  } cases[] = {
      {"parameter frame after a process request", param, RequestKind::ProcessValues, 6},
      {"parameter frame after a write", param, RequestKind::Write, 6},
      {"parameter frame of another address", param, RequestKind::Parameters, 7},
      {"parameter frame before any request", param, RequestKind::None, 0},
      {"process frame after a parameter request", process_frame(5, 300), RequestKind::Parameters, 6},
      {"process frame after a write", process_frame(5, 300), RequestKind::Write, 6},
  };
  for (const Case& c : cases) {
    ParTable par;
    // With a positive G4 these rows would accept process values. Without it the table would stay
    // unchanged for that reason alone, and the comparison below would prove nothing.
    for (int ch = 5; ch <= 8; ++ch) par(ch, kColG4) = 1;
    const ParTable before = par;
    LinkState link = asked(c.kind, 6, c.address);
    // The frame text fits the kind of request as far as it can, so that each reply is refused for
    // the kind or the address alone. Channel 6 belongs to module 5, so the process frames come
    // from the right module too.
    link.request.frame = c.kind == RequestKind::Write ? param : parameter_request(c.address);
    link.reply_text = c.reply;
    EXPECT_EQ(validate_reply(par, link), ReplyOutcome::NotRequested) << c.what;
    EXPECT_FALSE(reply_accepted(ReplyOutcome::NotRequested));
    EXPECT_EQ(par.cells, before.cells) << c.what;
  }
}

// The re-read of a written channel, by the writes made and what the controller holds.
TEST(Validation, ReReadAfterAWriteVerifiesIt) {
  ParTable sent;
  fill_channel(sent, 2, 5);
  ParTable other = sent;
  // The two tables differ by one in a single column, W with 3619 against 3620, and that must be
  // enough for the write to count as not taken.
  other(2, kColW) = static_cast<int16_t>(sent(2, kColW) + 1);
  struct Case {
    int writes;
    bool controller_took_it;
    ReplyOutcome outcome;
    int16_t mark;
    int16_t w_after;  // of the sent table or the controller's
    WriteResult result;
  } cases[] = {
      {1, true, ReplyOutcome::Verified, kMarkRead, sent(2, kColW), WriteResult::Verified},
      {1, false, ReplyOutcome::WriteRepeated, kMarkWrite, sent(2, kColW), WriteResult::Pending},
      {2, false, ReplyOutcome::WriteRepeated, kMarkWrite, sent(2, kColW), WriteResult::Pending},
      {3, false, ReplyOutcome::WriteFailed, kMarkRead, other(2, kColW), WriteResult::NotVerified},
      {3, true, ReplyOutcome::Verified, kMarkRead, sent(2, kColW), WriteResult::Verified},
  };
  for (const Case& c : cases) {
    // The table starts with the values that were written, as it stands between a write and its
    // re-read. After one or two writes a mismatch keeps them and sets the mark back to write;
    // after the third the controller's values replace them.
    ParTable par = sent;
    par(2, kColMark) = kMarkVerify;
    LinkState link = asked(RequestKind::Parameters, 2, 2);
    WriteRecord& rec = link.writes[2];
    for (int col = 1; col <= kColW; ++col) rec.sent[static_cast<std::size_t>(col)] = sent(2, col);
    rec.writes = static_cast<int16_t>(c.writes);
    rec.result = WriteResult::Pending;
    link.reply_text = parameter_frame(c.controller_took_it ? sent : other, 2);
    EXPECT_EQ(validate_reply(par, link), c.outcome) << c.writes << c.controller_took_it;
    EXPECT_EQ(par(2, kColMark), c.mark);
    EXPECT_EQ(par(2, kColW), c.w_after);
    EXPECT_EQ(rec.result, c.result);
    // The count of writes starts again from 0 once the result is final, and is kept while another
    // attempt is due.
    EXPECT_EQ(rec.writes, c.result == WriteResult::Pending ? c.writes : 0);
  }
}

// A million replies, random and mutated sound frames, against random requests:
// never a crash, never a cell outside the request's own channel (columns 2..34
// and the mark) or module (columns 35..43), and no change at all unless the
// reply was taken.
TEST(Validation, RandomRepliesTouchOnlyTheirOwnRequestsCells) {
  // The seed is fixed, so a round number from a failure message can be reached again with the same
  // build.
  std::mt19937 rng(20261221);
  ParTable sent;
  std::vector<std::string> frames;
  for (int ch = 1; ch <= 32; ++ch) {
    fill_channel(sent, ch, ch * 7);
    // The order of this list matters further down: places 0 to 31 are the parameter frames of
    // channels 1 to 32, and the eight process frames follow from place 32.
    frames.push_back(parameter_frame(sent, ch));
  }
  for (int m = 1; m <= 29; m += 4) frames.push_back(process_frame(m, 100 * m));
  auto random_text = [&](std::size_t n) {
    std::string s(n, ' ');
    for (char& c : s) c = static_cast<char>(rng() & 255);
    return s;
  };
  ParTable par;
  ParTable before;
  int taken = 0;
  for (int round = 0; round < 1000000; ++round) {
    // Stored replies change values and marks as the rounds go by, so the table is filled afresh
    // every 4096 rounds. The numbers run from -50 to 149: the unsigned subtraction wraps for small
    // draws and the cast makes them negative, so 10 becomes -40. Some rows thus have a G4 that
    // bars process values.
    if (round % 4096 == 0) {
      for (int ch = 0; ch < kChannelRows; ++ch)
        for (int col = 0; col < kColumns; ++col) par.cells[ch][col] = static_cast<int16_t>(rng() % 200 - 50);
      // The last of the four choices is the written-out zero character. The marks are set after
      // the fill above, which would leave arbitrary numbers in their column.
      for (int ch = 0; ch < kChannelRows; ++ch) par(ch, kColMark) = "DA?\0"[rng() % 4];
    }
    LinkState link;
    link.request.kind = static_cast<RequestKind>(rng() % 4);
    link.request.channel = static_cast<int16_t>(1 + rng() % 32);
    link.request.module = static_cast<int16_t>(module_first_of(link.request.channel));
    // Three times in four the address is the channel's own, which is what its parameter frame
    // carries; otherwise it is anything from 0 to 99. With random addresses alone hardly a
    // parameter frame would be accepted.
    link.request.address = static_cast<int16_t>(rng() % 4 ? link.request.channel : rng() % 100);
    link.request.frame = link.request.kind == RequestKind::Write ? frames[rng() % 32] : parameter_request(1);
    WriteRecord& rec = link.writes[static_cast<std::size_t>(link.request.channel)];
    rec.writes = static_cast<int16_t>(rng() % 4);
    // In half the rounds the record holds what the channel's sound frame carries, so a re-read can
    // confirm the write as well as contradict it.
    if (rng() % 2) {
      for (int col = 1; col <= kColW; ++col) rec.sent[static_cast<std::size_t>(col)] = sent(link.request.channel, col);
    }

    // Half the picks are the frame of the requested channel, found at channel minus one; the
    // others come from all 40 frames and mostly answer a different request.
    const std::string& pick = frames[rng() % 2 ? static_cast<std::size_t>(link.request.channel - 1) : rng() % frames.size()];
    // Four shapes of reply: noise of 0 to 159 characters, which spans the length where cutting
    // begins; a sound frame; one with up to three characters overwritten; and one with noise of up
    // to 79 characters on either side. An overwritten character may happen to keep its value, so
    // no outcome is expected from the shape.
    switch (rng() % 4) {
      case 0: link.reply_text = random_text(rng() % 160); break;
      case 1: link.reply_text = pick; break;
      case 2: {
        link.reply_text = pick;
        for (unsigned n = 1 + rng() % 3; n > 0; --n)
          link.reply_text[rng() % link.reply_text.size()] = static_cast<char>(rng());
        break;
      }
      default: link.reply_text = random_text(rng() % 80) + pick + random_text(rng() % 80); break;
    }
    before = par;
    const ReplyOutcome outcome = validate_reply(par, link);
    taken += outcome == ReplyOutcome::ParameterSet || outcome == ReplyOutcome::ProcessValues;
    // These are the outcomes that may change the requested row. A repeated write belongs to them
    // because it sets the mark. A kept edit does not, so any changed cell after one fails the
    // test.
    const bool param_set = outcome == ReplyOutcome::ParameterSet || outcome == ReplyOutcome::Verified ||
                           outcome == ReplyOutcome::WriteRepeated || outcome == ReplyOutcome::WriteFailed;
    // What is stored answers the request: a parameter set from the address
    // asked, process values only after a process-value request.
    if (param_set || outcome == ReplyOutcome::EditKept) {
      ASSERT_EQ(link.request.kind, RequestKind::Parameters) << "round " << round;
      // The accepted text begins with the body, whose first character is the controller's address
      // as six bits plus 64.
      ASSERT_EQ(link.reply_text[0], six_bit_char(link.request.address)) << "round " << round;
    }
    if (outcome == ReplyOutcome::ProcessValues) ASSERT_EQ(link.request.kind, RequestKind::ProcessValues);
    for (int ch = 0; ch < kChannelRows; ++ch) {
      // Most rows are unchanged in a round, and comparing each as a block of memory spares the
      // loop over its columns, which counts over a million rounds.
      if (std::memcmp(par.cells[ch].data(), before.cells[ch].data(), sizeof(par.cells[ch])) == 0) continue;
      for (int col = 0; col < kColumns; ++col) {
        if (par.cells[ch][col] == before.cells[ch][col]) continue;
        ASSERT_TRUE(reply_accepted(outcome)) << "round " << round;
        const bool own_param = param_set && ch == link.request.channel && ((col >= 2 && col <= 34) || col == kColMark);
        const bool own_proc = outcome == ReplyOutcome::ProcessValues && ch >= link.request.module &&
                              ch < link.request.module + 4 && col >= 35 && col <= 43;
        ASSERT_TRUE(own_param || own_proc) << "round " << round << " cell " << ch << "," << col;
      }
    }
  }
  EXPECT_GT(taken, 10000);  // the loop reaches the storing paths, not only the rejections
}

}  // namespace
}  // namespace tempbus
