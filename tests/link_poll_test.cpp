// The poll cycle on the whole program: request order, tick spacing, the write
// search, read-back and the guards that keep the rest of the bus polled.
#include <gtest/gtest.h>

#include <array>

#include "link/frames.h"
#include "link/link.h"
#include "platform/cp437.h"
#include "program/program.h"
#include "shell/menu.h"
#include "tests/support/scenario.h"
#include "tests/support/sim_attach.h"
#include "views/views.h"

namespace tempbus {
namespace {

struct PollScenario {
  // `lost_writes` write frames to channel 6 never reach its controller.
  explicit PollScenario(int channels, int lost_writes = 0, char language = 'e')
      : bus(make_sim_bus(channels)), s(options(bus, lost_writes)) {
    s.start_up(language, '1', std::to_string(channels));
  }
  static ScenarioOptions options(std::shared_ptr<SimBus> b, int lost_writes) {
    ScenarioOptions o;
    o.attach_bus = [b, lost_writes](MemoryPort& port) {
      connect_sim_bus(port, b);
      auto deliver = port.on_send;
      port.on_send = [deliver, lost = lost_writes](const std::string& bytes, double time) mutable {
        if (bytes.size() == kFrameLength + 1 && bytes.compare(0, 4, "S 06") == 0 && lost > 0) {
          --lost;
          return;
        }
        deliver(bytes, time);
      };
    };
    return o;
  }
  ParTable& par() { return s.st().par; }
  LinkState& link() { return s.program().core.link; }
  std::vector<MemoryPort::Sent>& sent() { return s.port().sent; }
  std::string frame(std::size_t i) { return sent().at(i).bytes; }
  bool all_read(int last) {
    for (int ch = 1; ch <= last; ++ch)
      if (par()(ch, kColMark) != kMarkRead) return false;
    return true;
  }

  std::shared_ptr<SimBus> bus;
  Scenario s;
};

TEST(PollCycle, RequestOrderAndTickSpacing) {
  PollScenario ps(8);
  ps.s.run(6.0);
  const std::vector<std::string> expected{
      "R01 NF?\r", "R01 NF?\r", "R01 NT?\r", "R05 NF?\r", "R05 NF?\r",
      "R02 NT?\r", "R01 NF?\r", "R01 NF?\r", "R03 NT?\r",
  };
  ASSERT_GE(ps.sent().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ps.frame(i), expected[i]) << i;
  for (std::size_t i = 1; i < ps.sent().size(); ++i) {
    const double spacing = ps.sent()[i].time - ps.sent()[i - 1].time;
    EXPECT_GE(spacing, 0.55 - 1e-9) << i;
    EXPECT_LT(spacing, 0.57) << i;
    EXPECT_TRUE(ps.sent()[i].rts_raised);
  }
  // The replies fill the table: after one rotation every channel has its set.
  ASSERT_TRUE(ps.s.run_until([&] { return ps.all_read(8); }, 15));
  for (int ch = 1; ch <= 8; ++ch) EXPECT_GT(ps.par()(ch, kColG4), 0) << ch;
  ps.s.run(3.0);
  for (int ch = 1; ch <= 8; ++ch) EXPECT_NEAR(ps.par()(ch, kColX), ps.par()(ch, kColW), 25) << ch;
}

// Write cursor 20 on a bus of 32, channel 6 edited: the next tick searches
// 21..29 and polls, the one after reaches 6 in its ninth step and writes it;
// the search later comes round to 6 again, re-reads it and the reply sets "D".
TEST(PollCycle, WriteSearchWritesRereadsAndConfirms) {
  PollScenario ps(32);
  ps.link().write_cursor = 20;
  ps.par()(6, kColG4) = 3;
  ps.par()(6, kColW) = 350;
  ps.par()(6, kColMark) = kMarkWrite;
  const std::size_t n0 = ps.sent().size();
  ASSERT_TRUE(ps.s.run_until([&] { return ps.par()(6, kColMark) == kMarkVerify; }, 2));
  ASSERT_EQ(ps.sent().size(), n0 + 2);
  EXPECT_EQ(ps.frame(n0).size(), 8u);
  EXPECT_EQ(ps.frame(n0 + 1), parameter_frame(ps.par(), 6) + "\r");
  EXPECT_EQ(ps.link().write_cursor, 6);

  ASSERT_TRUE(ps.s.run_until([&] { return ps.par()(6, kColMark) == kMarkRead; }, 10));
  std::size_t reread = 0;
  for (std::size_t i = n0 + 2; i < ps.sent().size(); ++i)
    if (ps.frame(i) == "R06 NT?\r") reread = i;
  ASSERT_GT(reread, n0 + 2);
  EXPECT_EQ(ps.sent().size(), reread + 2);  // validated by the exchange after the re-read
  EXPECT_EQ(ps.bus->channel(6).params[kColW], 350);
  EXPECT_EQ(ps.par()(6, kColW), 350);
}

// A storm of writes at the fixed tick: every channel of the bus edited at
// once. Each write is read back when the write search comes round to it, and
// each read-back's reply is taken one tick after its frame, also when the
// tick after the read-back sends nothing (the parameter turn passes over a
// channel still to be written or read back).
TEST(PollCycle, EachReadBackIsTakenOneTickAfterItsFrameInAStormOfWrites) {
  PollScenario ps(8);
  ASSERT_TRUE(ps.s.run_until([&] { return ps.all_read(8); }, 20));
  ps.s.run(0.3);
  for (int ch = 1; ch <= 8; ++ch) {
    ps.par()(ch, kColW) = static_cast<int16_t>(300 + ch);
    ps.par()(ch, kColMark) = kMarkWrite;
  }
  const std::size_t n0 = ps.sent().size();
  std::array<double, 9> read_again{};
  for (int step = 0; step < 4000 && !ps.all_read(8); ++step) {
    ps.s.run(0.005);
    for (int ch = 1; ch <= 8; ++ch)
      if (read_again[ch] == 0 && ps.par()(ch, kColMark) == kMarkRead) read_again[ch] = ps.s.platform().monotonic();
  }
  ASSERT_TRUE(ps.all_read(8));
  for (int ch = 1; ch <= 8; ++ch) {
    EXPECT_EQ(ps.bus->channel(ch).params[kColW], 300 + ch) << ch;
    const std::string asked = std::string("R0") + char('0' + ch) + " NT?\r";
    double frame = 0;
    for (std::size_t i = n0; i < ps.sent().size(); ++i)
      if (ps.frame(i) == asked && ps.sent()[i].time < read_again[ch]) frame = ps.sent()[i].time;
    ASSERT_GT(frame, 0) << ch;
    EXPECT_LT(read_again[ch] - frame, kPollTick + 0.15) << ch;
  }
  // The storm has its empty slot: a tick after a read-back that sent nothing.
  bool empty_slot = false;
  for (std::size_t i = n0 + 1; i < ps.sent().size(); ++i)
    empty_slot = empty_slot || ps.sent()[i].time - ps.sent()[i - 1].time > 2 * kPollTick - 0.01;
  EXPECT_TRUE(empty_slot);
}

// A controller that answers one request late: its parameter set arrives with
// the next exchange and answers nothing, so no other row takes it; an edit of
// another channel then writes that channel's own values.
TEST(PollCycle, LateParameterReplyIsNotStoredInAnotherRow) {
  PollScenario ps(8);
  ps.bus->set_fault(3, SimFault::Late);
  ps.s.run(25.0);
  for (int ch = 1; ch <= 8; ++ch) {
    if (ch == 3) continue;
    ASSERT_EQ(ps.par()(ch, kColMark), kMarkRead) << ch;
    for (int col = 2; col <= 34; ++col)
      ASSERT_EQ(ps.par()(ch, col), ps.bus->channel(ch).params[col]) << ch << "," << col;
  }
  EXPECT_NE(ps.par()(3, kColMark), kMarkRead);
  EXPECT_GT(ps.link().traffic.rejected(), 0u);

  ps.par()(4, kColW) = 321;
  ps.par()(4, kColMark) = kMarkWrite;
  const std::size_t n0 = ps.sent().size();
  ASSERT_TRUE(ps.s.run_until([&] { return ps.par()(4, kColMark) == kMarkVerify; }, 6));
  std::string frame;
  for (std::size_t i = n0; i < ps.sent().size(); ++i)
    if (ps.frame(i).size() == kFrameLength + 1) frame = ps.frame(i);
  ParTable own;
  for (int col = 1; col <= 34; ++col) own(4, col) = static_cast<int16_t>(ps.bus->channel(4).params[col]);
  own(4, kColW) = 321;
  EXPECT_EQ(frame, parameter_frame(own, 4) + "\r");
}

// The re-read after a write confirms it only when the controller holds what
// was sent; a lost write goes out again, at most three writes in all.
TEST(PollCycle, WriteIsRepeatedUntilTheReReadConfirmsIt) {
  struct Case {
    int lost;
    int writes;
    int16_t w_after;  // 0: the controller's own value
    WriteResult result;
    char language;
    std::string line;  // row 12 of SELECT JOB
  } cases[] = {
      {0, 1, 350, WriteResult::Verified, 'e', ""},
      {1, 2, 350, WriteResult::Verified, 'e', ""},
      {3, 3, 0, WriteResult::NotVerified, 'e', "channel 6: the controller did not take the change"},
      {3, 3, 0, WriteResult::NotVerified, 'd', "Regelkreis 6: der Regler hat die Änderung nicht übernommen"},
  };
  for (const Case& c : cases) {
    PollScenario ps(8, c.lost, c.language);
    ASSERT_TRUE(ps.s.run_until([&] { return ps.all_read(8); }, 20));
    const int16_t own = static_cast<int16_t>(ps.bus->channel(6).params[kColW]);
    ps.par()(6, kColW) = 350;
    ps.par()(6, kColMark) = kMarkWrite;
    const std::size_t n0 = ps.sent().size();
    ASSERT_TRUE(ps.s.run_until([&] { return ps.link().writes[6].result == c.result; }, 30)) << c.lost;
    int writes = 0;
    for (std::size_t i = n0; i < ps.sent().size(); ++i) writes += ps.frame(i).compare(0, 4, "S 06") == 0;
    EXPECT_EQ(writes, c.writes) << c.lost;
    EXPECT_EQ(ps.par()(6, kColMark), kMarkRead) << c.lost;
    EXPECT_EQ(ps.par()(6, kColW), c.w_after ? c.w_after : own) << c.lost;
    // On SELECT JOB the failure is named at once; a verified write says nothing.
    ps.s.run(0.1);
    EXPECT_EQ(ps.s.row(12), c.line + std::string(80 - utf8_to_cp437(c.line).size(), ' ')) << c.lost;
  }
}

// Every channel whose change was not taken is named on SELECT JOB, not only
// the last one, and each only until the menu has shown it.
TEST(PollCycle, EveryUntakenChangeIsNamedOnSelectJob) {
  for (char language : {'e', 'd'}) {
    auto bus = make_sim_bus(8);
    ScenarioOptions o;
    o.attach_bus = [bus](MemoryPort& port) {
      connect_sim_bus(port, bus);
      auto deliver = port.on_send;
      port.on_send = [deliver](const std::string& bytes, double time) {
        // Every write to channels 2, 5 and 7 is lost on the way.
        for (const char* lost : {"S 02", "S 05", "S 07"})
          if (bytes.size() == kFrameLength + 1 && bytes.compare(0, 4, lost) == 0) return;
        deliver(bytes, time);
      };
    };
    Scenario s(o);
    s.start_up(language, '1', "8");
    ParTable& par = s.st().par;
    ASSERT_TRUE(s.run_until([&] { return par(8, kColMark) == kMarkRead && par(2, kColMark) == kMarkRead; }, 20));
    s.fkey(1);  // the changes are made and fail while a view is up
    s.run(0.5);
    ASSERT_NE(view_mode(s.program()), ViewMode::menu);
    for (int ch : {7, 2, 5}) {
      par(ch, kColW) = static_cast<int16_t>(300 + ch);
      par(ch, kColMark) = kMarkWrite;
    }
    LinkState& link = s.program().core.link;
    ASSERT_TRUE(s.run_until(
        [&] {
          for (int ch : {2, 5, 7})
            if (link.writes[ch].result != WriteResult::NotVerified) return false;
          return true;
        },
        60));
    s.fkey(9);
    s.run(0.5);
    ASSERT_EQ(view_mode(s.program()), ViewMode::menu);
    // Named in the order they failed, which the poll cycle decides.
    const std::string head = language == 'e' ? "channels " : "Regelkreise ";
    const std::string tail = language == 'e' ? ": the controllers did not take the change"
                                             : ": die Regler haben die Änderung nicht übernommen";
    const std::string row = s.row(12);
    ASSERT_EQ(row.rfind(head, 0), 0u) << row;
    const std::string list = row.substr(head.size(), row.find(':') - head.size());
    EXPECT_EQ(list.size(), 7u) << row;
    for (const char* ch : {"2", "5", "7"}) EXPECT_NE(list.find(ch), std::string::npos) << row;
    EXPECT_EQ(row.substr(row.find(':')), tail + std::string(80 - head.size() - 7 - utf8_to_cp437(tail).size(), ' '));
    // Shown once: the next drawing of SELECT JOB has nothing to name.
    menu(s.program()).drawn = 0;
    s.run(0.1);
    EXPECT_EQ(s.row(12), std::string(80, ' '));
  }
}

TEST(PollCycle, AFullNoticeDropsTheOldestChannels) {
  State st;
  st.language = Language::en;
  std::vector<int16_t> untaken;
  for (int ch = 1; ch <= 32; ++ch) untaken.push_back(static_cast<int16_t>(ch));
  const std::string notice = untaken_changes_notice(st, untaken, 80);
  EXPECT_LE(notice.size(), 80u);
  EXPECT_EQ(notice.rfind("channels ..., ", 0), 0u) << notice;
  EXPECT_NE(notice.find(", 31, 32: the controllers did not take the change"), std::string::npos) << notice;
  EXPECT_EQ(untaken_changes_notice(st, {9}, 80), "channel 9: the controller did not take the change");
}

// A controller that goes silent right after its write: re-read on at most
// every other tick, with a full redraw each time, while the others are polled.
TEST(PollCycle, SilentChannelAfterWriteDoesNotStarveTheBus) {
  PollScenario ps(8);
  ASSERT_TRUE(ps.s.run_until([&] { return ps.all_read(8); }, 20));
  ps.par()(6, kColW) = 280;
  ps.par()(6, kColMark) = kMarkWrite;
  ASSERT_TRUE(ps.s.run_until([&] { return ps.par()(6, kColMark) == kMarkVerify; }, 2));
  ps.bus->set_fault(6, SimFault::Silent);
  views(ps.s.program()).drawn = true;
  const std::size_t n0 = ps.sent().size();
  ps.s.run(11.0);
  EXPECT_EQ(ps.par()(6, kColMark), kMarkVerify);
  EXPECT_EQ(views(ps.s.program()).drawn, false);
  int rereads = 0, process = 0, others = 0;
  for (std::size_t i = n0; i < ps.sent().size(); ++i) {
    if (ps.frame(i) == "R06 NT?\r") {
      ++rereads;
      if (i > n0) {
        EXPECT_NE(ps.frame(i - 1), "R06 NT?\r") << i;
      }
    } else if (ps.frame(i).substr(3) == " NF?\r") {
      ++process;
    } else {
      ++others;
    }
  }
  EXPECT_GE(rereads, 9);
  EXPECT_GE(process, 6);
  EXPECT_GE(others, 3);

  ps.bus->set_fault(6, SimFault::None);
  ASSERT_TRUE(ps.s.run_until([&] { return ps.par()(6, kColMark) == kMarkRead; }, 3));
  EXPECT_EQ(ps.par()(6, kColW), 280);
}

// A channel marked "A" that cannot be written (no parameter set, or no
// address) keeps its mark and is passed over; the bus stays polled.
TEST(PollCycle, UnwritableEditsDoNotFreezeTheBus) {
  PollScenario ps(8);
  ps.bus->set_fault(4, SimFault::Absent);
  ASSERT_TRUE(ps.s.run_until([&] { return ps.par()(7, kColMark) == kMarkRead; }, 20));
  ps.par()(4, kColW) = 300;  // never read: G4 0
  ps.par()(4, kColMark) = kMarkWrite;
  ps.par()(7, kColAddress) = 0;
  ps.par()(7, kColMark) = kMarkWrite;
  const std::size_t n0 = ps.sent().size();
  ps.s.run(8.0);
  EXPECT_EQ(ps.par()(4, kColMark), kMarkWrite);
  EXPECT_EQ(ps.par()(7, kColMark), kMarkWrite);
  int process = 0, params = 0;
  for (std::size_t i = n0; i < ps.sent().size(); ++i) {
    EXPECT_EQ(ps.frame(i).size(), 8u) << "no write frame: " << ps.frame(i);
    (ps.frame(i).substr(3) == " NF?\r" ? process : params)++;
  }
  EXPECT_GE(process, 8);
  EXPECT_GE(params, 3);
}

// An edit made while a parameter request for the channel is under way is not
// overwritten by the reply; it is written on the next write search.
TEST(PollCycle, EditDuringAPendingRequestIsWritten) {
  PollScenario ps(8);
  ASSERT_TRUE(ps.s.run_until([&] { return !ps.sent().empty() && ps.sent().back().bytes == "R03 NT?\r"; }, 10));
  ps.par()(3, kColG4) = 2;
  ps.par()(3, kColW) = 333;
  ps.par()(3, kColMark) = kMarkWrite;
  ASSERT_TRUE(ps.s.run_until([&] { return ps.par()(3, kColMark) == kMarkVerify; }, 3));
  EXPECT_EQ(ps.par()(3, kColW), 333);
  EXPECT_EQ(ps.sent().back().bytes.substr(0, 8), "S 03  Q ");
  ASSERT_TRUE(ps.s.run_until([&] { return ps.par()(3, kColMark) == kMarkRead; }, 5));
  EXPECT_EQ(ps.bus->channel(3).params[kColW], 333);
}

}  // namespace
}  // namespace tempbus
