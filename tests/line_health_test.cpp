// The line's health on the whole program: a port that fails is closed and
// opened again every 2 s, a bus that falls silent is named, an echoing line
// gives the same table as a clean one; SELECT JOB and the banner show it.
#include <gtest/gtest.h>

#include <memory>

#include "link/frames.h"
#include "platform/cp437.h"
#include "shell/menu.h"
#include "tests/support/scenario.h"
#include "tests/support/sim_attach.h"
#include "views/views.h"

namespace tempbus {
namespace {

// A simulated bus of 8 channels behind a line that can be unplugged, muted
// (every controller silent) or made to hand back each frame it sends.
struct LineScenario {
  struct Line {
    std::shared_ptr<SimBus> bus = make_sim_bus(8);
    bool unplugged = false;
    bool mute = false;
    bool echoes = false;
    bool cts_down = false;
    int opens = 0;
    std::vector<MemoryPort::RtsChange> closed_rts;  // the RTS log of the port closed last
  };

  explicit LineScenario(bool echo_option = false, bool echoes = false)
      : line(std::make_shared<Line>()), s(options(line)) {
    line->echoes = echoes;
    s.program().core.link.echo = echo_option;
    s.start_up('e', '1', "8");
  }

  static ScenarioOptions options(std::shared_ptr<Line> l) {
    ScenarioOptions o;
    o.open_gate = [l] {
      ++l->opens;
      if (l->unplugged) throw PortError("/dev/ttyUSB0", "no such file or directory");
    };
    o.attach_bus = [l](MemoryPort& port) {
      connect_sim_bus(port, l->bus);
      port.cts_line = !l->cts_down;
      port.on_send = [&port, l, deliver = port.on_send](const std::string& bytes, double time) {
        if (l->echoes) port.deliver(bytes, time + static_cast<double>(bytes.size()) * kCharTime);
        if (!l->mute) deliver(bytes, time);
      };
      port.on_close = [l](const MemoryPort& closed) { l->closed_rts = closed.rts_log; };
    };
    return o;
  }

  ParTable& par() { return s.st().par; }
  LinkState& link() { return s.program().core.link; }
  double now() { return s.platform().monotonic(); }
  bool all_read() {
    for (int ch = 1; ch <= 8; ++ch)
      if (par()(ch, kColMark) != kMarkRead) return false;
    return true;
  }

  std::shared_ptr<Line> line;
  Scenario s;
};

std::string banner() { return " **********  data transmission incomplete or incorrect  ****************"; }

// The port fails in the middle of an exchange and stays away for 5 s: RTS
// falls, nothing is sent, the views keep working on the table they have, and
// SELECT JOB names the line. Back again, polling resumes within 2 s and an
// edit made meanwhile is written and verified.
TEST(LineHealth, PortLostAndBack) {
  LineScenario ls;
  ASSERT_TRUE(ls.s.run_until([&] { return ls.all_read(); }, 20));
  ls.s.fkey(1);
  ls.s.run(1.0);
  EXPECT_EQ(ls.s.text(1, 2, 72), std::string(72, ' '));
  const int16_t w1 = ls.par()(1, kColW);

  ls.line->unplugged = true;
  ls.s.port().fail_at_send = static_cast<int>(ls.s.port().sent.size());
  ASSERT_TRUE(ls.s.run_until([&] { return ls.link().status == LinkStatus::lost; }, 1));
  const double lost_at = ls.now();
  ASSERT_FALSE(ls.line->closed_rts.empty());
  EXPECT_TRUE(ls.line->closed_rts.front().raised);  // keyed for the frame that failed
  EXPECT_FALSE(ls.line->closed_rts.back().raised);
  EXPECT_EQ(ls.s.opened_port_number(), 1);

  // The line view stays, with its values and the banner; paging still works.
  ls.s.run(1.0);
  EXPECT_EQ(view_mode(ls.s.program()), ViewMode::line);
  EXPECT_EQ(ls.s.text(1, 2, 72), banner());
  EXPECT_EQ(ls.par()(1, kColW), w1);
  EXPECT_EQ(ls.par()(1, kColMark), kMarkRead);
  ls.s.fkey(6);
  ls.s.run(0.5);
  EXPECT_EQ(views(ls.s.program()).first, 3);

  // An edit while lost, then SELECT JOB with the line's notice.
  ls.par()(3, kColW) = 333;
  ls.par()(3, kColMark) = kMarkWrite;
  ls.s.fkey(9);
  ls.s.run(0.2);
  EXPECT_EQ(ls.s.text(14, 1, 51), "COM1: memory port lost: send failed ─ trying again ");
  // The first attempt to open it again says why it is still away.
  ls.s.run(lost_at + 2.1 - ls.now());
  EXPECT_EQ(ls.s.text(14, 1, 70), "COM1: /dev/ttyUSB0 lost: no such file or directory ─ trying again     ");
  ls.s.fkey(2);  // the array view opens too, and back
  ls.s.run(0.5);
  EXPECT_EQ(view_mode(ls.s.program()), ViewMode::array);
  ls.s.fkey(9);

  // Attempts every 2 s while the line is away, none faster.
  const int opens_before = ls.line->opens;
  ls.s.run(lost_at + 5.0 - ls.now());
  EXPECT_GE(ls.line->opens - opens_before, 1);
  EXPECT_LE(ls.line->opens - opens_before, 2);
  EXPECT_EQ(ls.link().status, LinkStatus::lost);
  EXPECT_NE(ls.s.row(14).find("trying again"), std::string::npos);

  ls.line->unplugged = false;
  ASSERT_TRUE(ls.s.run_until([&] { return ls.link().status == LinkStatus::ok; }, 2.0));
  ls.s.run(0.5);  // the first exchange, a write: held 0.32 s
  ASSERT_FALSE(ls.s.port().sent.empty());  // the new port: polling resumed
  EXPECT_EQ(ls.s.port().sent[0].bytes.substr(0, 4), "S 03");  // the edit goes first
  EXPECT_EQ(ls.s.row(14), std::string(80, ' '));
  ASSERT_TRUE(ls.s.run_until([&] { return ls.par()(3, kColMark) == kMarkRead; }, 5));
  EXPECT_EQ(ls.par()(3, kColW), 333);
  EXPECT_EQ(ls.line->bus->channel(3).params[kColW], 333);
  EXPECT_EQ(ls.link().writes[3].result, WriteResult::Verified);
}

// No frame leaves while the line is lost, and the program never leaves the
// view for the menu on its own.
TEST(LineHealth, NothingIsSentWhileLost) {
  LineScenario ls;
  ASSERT_TRUE(ls.s.run_until([&] { return ls.all_read(); }, 20));
  ls.s.fkey(3);  // the parameter view polls on its own
  ls.s.run(1.0);
  ls.line->unplugged = true;
  ls.s.port().fail_at_send = static_cast<int>(ls.s.port().sent.size());
  ASSERT_TRUE(ls.s.run_until([&] { return ls.link().status == LinkStatus::lost; }, 1));
  const int opens = ls.line->opens;
  ls.s.run(9.0);
  EXPECT_EQ(view_mode(ls.s.program()), ViewMode::param);
  EXPECT_EQ(ls.s.text(1, 2, 72), banner());  // with the view's 8-second refresh
  EXPECT_GE(ls.line->opens - opens, 4);      // every 2 s ...
  EXPECT_LE(ls.line->opens - opens, 5);      // ... and no more often
}

// The port fails after its frame went out, while the hold and the drain run
// beside the program: the line is lost all the same, with RTS lowered and the
// view kept. While lost, the program sleeps until its next attempt to open
// the line again.
TEST(LineHealth, AFailureDuringTheHoldIsTheLineLost) {
  struct Case {
    const char* what;
    void (*fail)(MemoryPort&);
    const char* reason;
  } cases[] = {
      {"hang-up found at the drain", [](MemoryPort& p) { p.fail_drain = true; }, "input/output error"},
      {"output never drains", [](MemoryPort& p) { p.drain_delay = 10; }, "did not leave the port within 2 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineScenario ls;
    ASSERT_TRUE(ls.s.run_until([&] { return ls.all_read(); }, 20));
    ls.s.fkey(1);
    ls.s.run(1.0);
    ls.line->unplugged = true;
    c.fail(ls.s.port());
    ASSERT_TRUE(ls.s.run_until([&] { return ls.link().status == LinkStatus::lost; }, 3));
    EXPECT_NE(ls.link().lost_reason.find(c.reason), std::string::npos) << ls.link().lost_reason;
    ASSERT_FALSE(ls.line->closed_rts.empty());
    EXPECT_FALSE(ls.line->closed_rts.back().raised);

    ls.s.run(1.0);
    EXPECT_EQ(view_mode(ls.s.program()), ViewMode::line);
    EXPECT_EQ(ls.s.text(1, 2, 72), banner());
    const int opens = ls.line->opens;
    const int sleeps = ls.s.platform().sleeps();
    ls.s.run(10.0);
    EXPECT_GE(ls.line->opens - opens, 4);
    EXPECT_LE(ls.line->opens - opens, 5);
    EXPECT_LE(ls.s.platform().sleeps() - sleeps, 10);  // once per attempt, nothing in between
  }
}

// Clear-to-send stays down (the converter behind the adapter has no power):
// every attempt opens the port and fails at its first frame, and the link
// stays lost without coming back for a moment in between.
TEST(LineHealth, ALineThatOpensButCannotSendStaysLost) {
  LineScenario ls;
  ASSERT_TRUE(ls.s.run_until([&] { return ls.all_read(); }, 20));
  ls.line->cts_down = true;
  ls.s.port().cts_line = false;
  ASSERT_TRUE(ls.s.run_until([&] { return ls.link().status == LinkStatus::lost; }, 2));
  EXPECT_EQ(ls.s.text(14, 1, 49), "COM1 lost: CTS time-out after 1 s ─ trying again ");
  const int opens = ls.line->opens;
  EXPECT_FALSE(ls.s.run_until([&] { return ls.link().status != LinkStatus::lost; }, 9));
  EXPECT_GE(ls.line->opens - opens, 3);  // opened, failed after 1 s, 2 s later again
  ls.line->cts_down = false;
  EXPECT_TRUE(ls.s.run_until([&] { return ls.link().status == LinkStatus::ok; }, 4));
  ls.s.run(0.5);
  EXPECT_EQ(ls.s.row(14), std::string(80, ' '));
}

// Every controller falls silent for 15 s: the banner and the SELECT JOB line
// come once 10 s have passed without an accepted reply, polling goes on, and
// both go with the first accepted reply.
TEST(LineHealth, SilentBusIsNamedAndClearsWithTheNextReply) {
  LineScenario ls;
  ASSERT_TRUE(ls.s.run_until([&] { return ls.all_read(); }, 20));
  ls.s.fkey(1);
  ls.s.run(1.0);
  ls.line->mute = true;
  const double quiet_from = ls.now();
  ASSERT_TRUE(ls.s.run_until([&] { return ls.link().status == LinkStatus::silent; }, 12));
  EXPECT_GE(ls.now() - quiet_from, 9.5);
  EXPECT_LE(ls.now() - quiet_from, 10.7);
  ls.s.run(0.1);
  EXPECT_EQ(ls.s.text(1, 2, 72), banner());
  ls.s.fkey(9);
  ls.s.run(0.5);
  EXPECT_EQ(ls.s.text(14, 1, 42), "COM1: no controller has answered for 10 s ");
  const std::size_t sent = ls.s.port().sent.size();
  ls.s.run(quiet_from + 15.0 - ls.now());
  EXPECT_GE(ls.s.port().sent.size(), sent + 5);  // polling goes on
  EXPECT_EQ(ls.link().status, LinkStatus::silent);

  ls.line->mute = false;
  const double speaks_at = ls.now();
  ASSERT_TRUE(ls.s.run_until([&] { return ls.link().status == LinkStatus::ok; }, 3));
  EXPECT_LE(ls.now() - speaks_at, 1.2);  // the next reply, taken one exchange later
  ls.s.run(0.1);
  EXPECT_EQ(ls.s.row(14), std::string(80, ' '));
  ls.s.fkey(1);
  ls.s.run(0.5);
  EXPECT_EQ(ls.s.text(1, 2, 72), std::string(72, ' '));
}

// A line that hands back every frame gives the same table as a clean one,
// whether --echo says so or the echo is found.
TEST(LineHealth, EchoIsDroppedBeforeValidation) {
  LineScenario clean;
  ASSERT_TRUE(clean.s.run_until([&] { return clean.all_read(); }, 20));
  const double span = 12.0;
  clean.s.run(span);
  struct Case {
    const char* what;
    bool option;
  } cases[] = {{"with --echo", true}, {"found", false}};
  for (const Case& c : cases) {
    LineScenario echoing(c.option, true);
    ASSERT_TRUE(echoing.s.run_until([&] { return echoing.all_read(); }, 20)) << c.what;
    echoing.s.run(clean.now() - echoing.now());
    ASSERT_EQ(echoing.now(), clean.now());
    for (int ch = 1; ch <= 8; ++ch) {
      for (int col = 1; col <= kColE7; ++col) {
        EXPECT_EQ(echoing.par()(ch, col), clean.par()(ch, col)) << c.what << " channel " << ch << " column " << col;
      }
    }
    EXPECT_EQ(echoing.link().traffic.rejected(), clean.link().traffic.rejected()) << c.what;
    EXPECT_EQ(echoing.link().status, LinkStatus::ok) << c.what;
  }
}

// The SELECT JOB line in both languages, for a device and a device server.
TEST(LineHealth, NoticeTexts) {
  struct Case {
    Language language;
    LinkStatus status;
    const char* line;
    const char* reason;
    std::string expected;
  } cases[] = {
      {Language::en, LinkStatus::ok, "/dev/ttyUSB0", "", ""},
      {Language::en, LinkStatus::lost, "/dev/ttyUSB0", "input/output error",
       "COM1: /dev/ttyUSB0 lost: input/output error ─ trying again"},
      {Language::de, LinkStatus::lost, "/dev/ttyUSB0", "input/output error",
       "COM1: /dev/ttyUSB0 verloren: Ein-/Ausgabefehler ─ neuer Versuch läuft"},
      {Language::en, LinkStatus::lost, "tcp:192.0.2.10:4001", "connection refused",
       "COM1: tcp:192.0.2.10:4001 lost: connection refused ─ trying again"},
      {Language::en, LinkStatus::silent, "/dev/ttyS0", "", "COM1: no controller has answered for 10 s"},
      {Language::de, LinkStatus::silent, "/dev/ttyS0", "", "COM1: kein Regler hat seit 10 s geantwortet"},
      {Language::en, LinkStatus::silent, "tcp:192.0.2.10:4001", "",
       "COM1: no controller has answered for 10 s; tcp:192.0.2.10:4001 may be serving another client"},
  };
  for (const Case& c : cases) {
    State st;
    st.language = c.language;
    st.port = ComPort::com1;
    LinkState link;
    link.status = c.status;
    link.line_name = c.line;
    link.lost_reason = c.reason;
    EXPECT_EQ(cp437_to_utf8(link_status_line(st, link)), c.expected);
  }
}

}  // namespace
}  // namespace tempbus
