// The history store fed by a core on the virtual clock and the simulated bus:
// readings folded within the deadband, sets with their outcomes, alarms
// raised and cleared, a set left pending found abandoned at the next start,
// and a store that cannot be written named once while the bus goes on.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "gateway/face_registry.h"
#include "history/history_face.h"
#include "history/history_feed.h"
#include "history/history_read.h"
#include "history/history_store.h"
#include "jobs/command_line.h"
#include "jobs/config_job.h"
#include "jobs/history_jobs.h"
#include "link/core.h"
#include "link/link.h"
#include "link/remote_set.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/memory_port.h"
#include "state/edit.h"
#include "tests/support/sim_attach.h"
#include "tests/support/temp_dir.h"

namespace tempbus {
namespace {

// Fixture that joins a core, a simulated bus and a history store on a file. Time is virtual: the
// core only advances inside run and run_until, so what a test submits between two such calls
// happens at one instant. Tests read results back through the file, not from the store's memory,
// which also checks what was really written.
struct HistoryBus {
  HistoryBus(std::shared_ptr<SimBus> b, const HistoryOptions& o) : path(o.file), bus(std::move(b)), pacer(platform) {
    // The port is built as a MemoryPort first because connect_sim_bus needs that type; once moved
    // into the core, the local pointer is empty.
    auto memory = std::make_unique<MemoryPort>(platform);
    connect_sim_bus(*memory, bus);
    core.port = std::move(memory);
    core.pacer = &pacer;
    set_up_after_startup(core, StartupAnswers{Language::en, ComPort::com1, 8});
    // The store's second argument is its start time, taken here from the virtual wall clock. It
    // also stamps sets found pending in the file: a start at 1'000 gives them resolved = 1'000.
    store = std::make_unique<HistoryStore>(o, epoch_ms(platform.wall()));
    // The callback captures this and appends to log, so the feed must be gone before log is. Tests
    // count these lines to see how often a failure was reported.
    feed = std::make_unique<HistoryFeed>(core, *store, platform, o.deadband, [this](const std::string& l) { log.push_back(l); });
  }
  // Order matters. The feed works on the store, so it goes first. Both must go here, in the body:
  // log is the last member declared and would otherwise be destroyed before the feed that holds a
  // callback into it.
  ~HistoryBus() {
    feed.reset();
    store.reset();
  }
  // The condition is never true, so the whole span always passes, in virtual seconds.
  void run(double seconds) { run_core_until(core, [] { return false; }, seconds); }
  bool run_until(const std::function<bool()>& done, double seconds) { return run_core_until(core, done, seconds); }

  // Returns one channel's rows without time bounds. The flush comes first because the reader opens
  // the file by its path and sees only what has reached it.
  std::vector<ReadingRow> readings(int ch) {
    store->flush();
    std::vector<ReadingRow> rows;
    HistoryReader(path).readings(HistoryQuery{ch, {}, {}, {}}, [&](const ReadingRow& r, const std::string&) { rows.push_back(r); });
    return rows;
  }
  // Channel 0 in the query sets no limit on the channel, so entries for channels 3 and 4 come back
  // together, as do line alarms, which carry channel 0 themselves. An empty kind returns every
  // kind.
  std::vector<JournalEntry> journal(const std::string& kind = {}) {
    store->flush();
    std::vector<JournalEntry> rows;
    HistoryReader(path).journal(HistoryQuery{0, {}, {}, kind}, [&](const JournalEntry& e) { rows.push_back(e); });
    return rows;
  }

  // Declaration order is construction order: pacer is built from platform, and core holds a
  // pointer to pacer, so both must precede core and outlive it.
  std::string path;
  std::shared_ptr<SimBus> bus;
  FakePlatform platform;
  ClockPacer pacer;
  Core core;
  std::unique_ptr<HistoryStore> store;
  std::unique_ptr<HistoryFeed> feed;
  std::vector<std::string> log;
};

// Options not set here keep their defaults. A test that needs a retention or size limit sets it on
// the returned object.
HistoryOptions options_for(const std::string& path, double deadband = 0) {
  HistoryOptions o;
  o.file = path;
  o.deadband = deadband;
  return o;
}

TEST(History, ReadingsFollowTheTableAndUnchangedOnesAreFoldedToOneAMinute) {
  TempDir dir;
  // The two extremes: 0 folds only unchanged readings, while 4095 spans the whole value range, so
  // no change can exceed it and only the passing minute writes a row.
  for (const double deadband : {0.0, 4095.0}) {
    // Each deadband gets its own file, bus0.db and bus4095.db, so the second run does not add to
    // the rows of the first.
    const std::string path = dir / ("bus" + std::to_string(static_cast<int>(deadband)) + ".db");
    HistoryBus b(make_sim_bus(8), options_for(path, deadband));
    b.run(600);
    const std::vector<ReadingRow> rows = b.readings(2);
    // Fatal on purpose: rows.back() below is undefined on an empty vector.
    ASSERT_FALSE(rows.empty());
    // Without a deadband the newest row holds what the table holds now.
    if (deadband == 0) {
      EXPECT_EQ(rows.back().x, b.core.st.par(2, kColX));
      EXPECT_EQ(rows.back().w, b.core.st.par(2, kColW));
    }
    for (std::size_t i = 1; i < rows.size(); ++i) {
      EXPECT_GT(rows[i].time, rows[i - 1].time);
      if (deadband > 0) {
        // Nothing moves beyond the whole range: one row a minute, no more
        // (a row's time is when its values were measured, a little before).
        EXPECT_GE(rows[i].time - rows[i - 1].time, 59'000) << i;
      }
    }
    // 600 s of readings: at least one a minute in either case.
    EXPECT_GE(rows.size(), 9u);
    // 600 s at one row a minute is 10 rows; the first and last minute may fall either way, hence 9
    // to 11.
    if (deadband > 0) {
      EXPECT_LE(rows.size(), 11u);
    }
  }
}

TEST(History, ASetIsJournalledWithItsCodeValuesAndOutcome) {
  TempDir dir;
  HistoryBus b(make_sim_bus(8), options_for(dir / "bus.db"));
  // The set needs a known starting value: before this, the table's W for channel 3 has not come
  // from the controller, and the journal's before field could not be checked.
  ASSERT_TRUE(b.run_until([&] { return has_parameter_set(b.core.st.par, 3); }, 60));
  const int16_t before = b.core.st.par(3, kColW);
  // An offset from the value just read makes the request a real change whatever the simulated
  // controller starts with.
  const int16_t asked = static_cast<int16_t>(before + 15);
  // A face that publishes the journal hears each entry and outcome as it is written.
  std::vector<std::string> heard;
  b.core.journal.listen([&](const JournalEntry& e) { heard.push_back(std::to_string(e.channel) + " " + e.outcome); });
  // As the faces submit them: one stored, one refused by its face.
  b.core.sets.allow(SetOrigin::modbus, true);
  ASSERT_FALSE(b.core.sets.submit(SetRequest{SetOrigin::modbus, "127.0.0.1:40000", 3, kColW, double(asked)}).refused());
  // A face that turns a request down itself reports it here. Nothing goes to the controller, yet
  // the journal gets an entry with the final outcome refused.
  b.core.sets.reject(SetRequest{SetOrigin::mqtt, "", 4, kColW, 1200}, SetRefusal::out_of_limits,
                     "W must lie within 0 and 999");
  // No virtual time has passed since the submit, so the write cannot have been sent or read back
  // and must still be pending.
  std::vector<JournalEntry> w = b.journal("write");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].outcome, "pending");
  ASSERT_TRUE(b.run_until([&] { return b.core.sets.count(SetOrigin::modbus, SetOutcome::verified) == 1; }, 60));
  // The outcome updates the existing entry: there are still two rows, and the first changes from
  // pending to verified.
  w = b.journal("write");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].channel, 3);
  EXPECT_EQ(w[0].origin, "modbus");
  EXPECT_EQ(w[0].who, "127.0.0.1:40000");
  EXPECT_EQ(w[0].code, "W");
  EXPECT_EQ(w[0].before, before);
  EXPECT_EQ(w[0].value, asked);
  EXPECT_EQ(w[0].outcome, "verified");
  EXPECT_TRUE(w[0].resolved);
  EXPECT_EQ(w[1].origin, "mqtt");
  EXPECT_EQ(w[1].channel, 4);
  EXPECT_EQ(w[1].outcome, "refused");
  EXPECT_EQ(w[1].reason, "W must lie within 0 and 999");
  // A refused set keeps what it named: the code, the controller's value, the value asked.
  EXPECT_EQ(w[1].code, "W");
  EXPECT_EQ(w[1].before, b.core.st.par(4, kColW));
  EXPECT_EQ(w[1].value, 1200);
  // The refusal is heard before the verification because it is final at once, while channel 3 has
  // to wait for the bus. The listener therefore hears three calls for two entries.
  EXPECT_EQ(heard, (std::vector<std::string>{"3 pending", "4 refused", "3 verified"}));
  EXPECT_EQ(b.core.journal.count("write"), 2u);  // entries, not their outcomes
}

TEST(History, ANewerSetSupersedesAndAPendingOneIsAbandonedAtTheNextStart) {
  TempDir dir;
  const std::string path = dir / "bus.db";
  {
    HistoryBus b(make_sim_bus(8), options_for(path));
    ASSERT_TRUE(b.run_until([&] { return has_parameter_set(b.core.st.par, 1); }, 60));
    const int16_t w = b.core.st.par(1, kColW);
    b.core.sets.allow(SetOrigin::mqtt, true);
    b.core.sets.submit(SetRequest{SetOrigin::console, "", 1, kColW, double(w + 1)});
    // Submitted with no bus time in between, so the console's set for the same channel and code is
    // still open and gets replaced. The last field is the sender's own id for the set, which must
    // survive the restart.
    b.core.sets.submit(SetRequest{SetOrigin::mqtt, "anna@scada", 1, kColW, double(w + 2), "set-7"});
    const std::vector<JournalEntry> j = b.journal("write");
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0].outcome, "superseded");
    EXPECT_EQ(j[0].code, "W");
    EXPECT_EQ(j[1].code, "W");
    EXPECT_EQ(j[1].before, w);  // the controller's value, not the first set's
    EXPECT_EQ(j[1].value, w + 2);
    EXPECT_EQ(j[1].outcome, "pending");
    // The gateway stops before the write is read back.
  }
  HistoryOptions o = options_for(path);
  // Reopening the file is what turns the leftover pending set into abandoned. The superseded one
  // already has a final outcome and is left alone.
  HistoryStore again(o, 1'000);
  again.flush();
  std::vector<JournalEntry> j;
  HistoryReader(path).journal(HistoryQuery{}, [&](const JournalEntry& e) { j.push_back(e); });
  ASSERT_EQ(j.size(), 2u);  // nothing written twice
  EXPECT_EQ(j[0].outcome, "superseded");
  EXPECT_EQ(j[1].outcome, "abandoned");
  EXPECT_EQ(j[1].resolved, 1'000);
  // Ids 1 and 2 are in the file, so numbering continues at 3 and no entry is overwritten.
  EXPECT_EQ(again.next_id(), 3);
  // Its face is told what it named the set.
  ASSERT_EQ(again.abandoned().size(), 1u);
  const JournalEntry& a = again.abandoned()[0];
  EXPECT_EQ(a.origin, "mqtt");
  EXPECT_EQ(a.who, "anna@scada");
  EXPECT_EQ(a.set_id, "set-7");
  EXPECT_EQ(a.code, "W");
  EXPECT_EQ(a.channel, 1);
}

TEST(History, AlarmsAreRaisedAndClearedOnce) {
  TempDir dir;
  auto bus = make_sim_bus(8);
  HistoryBus b(bus, options_for(dir / "bus.db"));
  // A minute without faults first, so that the later alarms start from a bus that has been read
  // normally. Each later phase also lasts a minute, long enough for a change to be noticed.
  b.run(60);
  bus->set_fault(2, SimFault::Sensor);
  b.run(60);
  bus->set_fault(2, SimFault::None);
  b.run(60);
  bus->set_fault(5, SimFault::Silent);
  b.run(60);
  bus->set_fault(5, SimFault::None);
  b.run(60);
  std::vector<std::string> seen;
  // Channel 2 is narrowed to sensor_error, so another alarm there would not disturb the result;
  // for channel 5 any alarm counts. Many polls fall within each phase, but only the changes may
  // appear.
  for (const JournalEntry& e : b.journal("alarm"))
    if ((e.channel == 2 && e.alarm == "sensor_error") || e.channel == 5) seen.push_back(std::to_string(e.channel) + " " + e.alarm + " " + e.state);
  const std::vector<std::string> expected{"2 sensor_error raised", "2 sensor_error cleared", "5 silent raised",
                                          "5 silent cleared"};
  EXPECT_EQ(seen, expected);
}

TEST(History, TheLineLostAndBackIsOneAlarm) {
  TempDir dir;
  auto bus = make_sim_bus(8);
  HistoryBus b(bus, options_for(dir / "bus.db"));
  b.run(30);
  // The events are handed to the core directly, without a bus fault. Silent followed by lost is
  // one outage, so the second must not raise the alarm again, and line_back clears it once.
  b.core.notify(LinkEvent{LinkEvent::Kind::line_silent});
  b.core.notify(LinkEvent{LinkEvent::Kind::line_lost});
  b.core.notify(LinkEvent{LinkEvent::Kind::line_back});
  std::vector<std::string> seen;
  for (const JournalEntry& e : b.journal("alarm"))
    if (e.alarm == "line") seen.push_back(std::to_string(e.channel) + " " + e.state);
  EXPECT_EQ(seen, (std::vector<std::string>{"0 raised", "0 cleared"}));
}

TEST(History, AStoreThatIsNotADatabaseIsNamedOnceAndTheBusGoesOn) {
  TempDir dir;
  const std::string path = dir / "bus.db";
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the store opens it.
  std::ofstream(path) << "these are not the pages of a database, but they are long enough to look like a header\n";
  HistoryBus b(make_sim_bus(8), options_for(path));
  b.run(60);
  EXPECT_EQ(b.store->status().state, HistoryStatus::State::failed);
  EXPECT_NE(b.store->status().reason.find("not a history store"), std::string::npos);
  // A minute of readings had nowhere to go, yet there is one line, not one per failed write.
  ASSERT_EQ(b.log.size(), 1u);
  EXPECT_NE(b.log[0].find(path), std::string::npos);
  EXPECT_NE(b.log[0].find("without history"), std::string::npos);
  EXPECT_TRUE(has_parameter_set(b.core.st.par, 8));  // polled on regardless

  std::ostringstream out, err;
  CommandLine line = parse_command_line({"journal", path}, Language::en);
  EXPECT_EQ(journal_job(line, out, err), 2);
  EXPECT_NE(err.str().find("not a history store"), std::string::npos);
  // A path that does not exist gives the same exit code 2 as a file that is no store.
  line = parse_command_line({"history", dir / "none.db"}, Language::en);
  EXPECT_EQ(history_job(line, out, err), 2);
}

// A store made before the journal kept alarm and set ids: the jobs read it
// as it is, and the gateway adds the columns and goes on with the ids.
TEST(History, AStoreWithoutTheNewerColumnsIsReadAndTakenOn) {
  TempDir dir;
  const std::string path = dir / "old.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The tables are made with plain SQL because the store itself would create the newer columns.
    // The one row is a line alarm with id 1 that has no alarm id.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE reading(channel INTEGER NOT NULL, time INTEGER NOT NULL, x INTEGER, w INTEGER, "
                           "y INTEGER, bits INTEGER, status INTEGER, mark INTEGER, quality INTEGER, PRIMARY KEY(channel, "
                           "time)) WITHOUT ROWID;"
                           "CREATE TABLE journal(id INTEGER PRIMARY KEY, time INTEGER NOT NULL, kind TEXT NOT NULL, "
                           "channel INTEGER, origin TEXT, who TEXT, code TEXT, before INTEGER, value INTEGER, outcome "
                           "TEXT, reason TEXT, resolved INTEGER, alarm TEXT, state TEXT);"
                           "INSERT INTO journal(id, time, kind, channel, alarm, state) VALUES (1, 5, 'alarm', 0, 'line', "
                           "'raised');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  std::ostringstream out, err;
  // This runs before any HistoryStore has opened the file, so the job has to cope with the missing
  // columns itself.
  EXPECT_EQ(journal_job(parse_command_line({"journal", path}, Language::en), out, err), 0) << err.str();
  EXPECT_NE(out.str().find(R"("alarm":"line")"), std::string::npos) << out.str();
  {
    HistoryBus b(make_sim_bus(8), options_for(path));
    EXPECT_EQ(b.store->status().state, HistoryStatus::State::ok) << b.store->status().reason;
    b.core.notify(LinkEvent{LinkEvent::Kind::line_lost});
    const std::vector<JournalEntry> j = b.journal("alarm");
    ASSERT_EQ(j.size(), 2u);
    // The old row gets no alarm id afterwards. With none in the file, the first new alarm starts
    // at 1.
    EXPECT_FALSE(j[0].alarm_id);
    EXPECT_EQ(j[1].alarm_id, 1);
  }
  // The next run's alarms go on from the store's highest id.
  HistoryBus b(make_sim_bus(8), options_for(path));
  // The previous run ended with its line alarm still raised; the new run raises its own, as a
  // third entry.
  b.core.notify(LinkEvent{LinkEvent::Kind::line_lost});
  const std::vector<JournalEntry> j = b.journal("alarm");
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[2].alarm_id, 2);
}

TEST(History, TheJobsPrintLogsColumnsAndTheJournalsNames) {
  TempDir dir;
  const std::string path = dir / "bus.db";
  {
    HistoryBus b(make_sim_bus(8), options_for(path));
    b.run(120);
    b.core.sets.submit(SetRequest{SetOrigin::file, "", 2, kColW, double(b.core.st.par(2, kColW) + 3)});
    // Time for the write to be sent and read back, so the journal holds verified. The closing
    // brace then shuts the store before the jobs open the file.
    b.run(30);
  }
  std::ostringstream out, err;
  CommandLine line = parse_command_line({"history", path, "--channel", "2"}, Language::en);
  ASSERT_EQ(history_job(line, out, err), 0) << err.str();
  std::istringstream rows(out.str());
  std::string header, first;
  std::getline(rows, header);
  std::getline(rows, first);
  EXPECT_EQ(header, "time,channel,name,x,w,y,alarm_low,alarm_high,sensor_error,mark,quality,age_s");
  // 2026-...T..:..:..[.mmm]+hh:mm,2,...
  EXPECT_NE(first.find(",2,"), std::string::npos) << first;
  EXPECT_NE(first.find(",good,0.0"), std::string::npos) << first;

  // A window that ends before the first row holds none.
  line = parse_command_line({"history", path, "--until", "2000-01-01T00:00:00Z"}, Language::en);
  // Both jobs append to the same stream, so it is emptied before each further run.
  out.str("");
  ASSERT_EQ(history_job(line, out, err), 0);
  EXPECT_EQ(out.str(), header + "\n");

  line = parse_command_line({"journal", path, "--kind", "write"}, Language::en);
  out.str("");
  ASSERT_EQ(journal_job(line, out, err), 0);
  const std::string j = out.str();
  // Parts are searched for instead of comparing the whole line, because the time and the
  // controller's values are not fixed here.
  for (const char* part : {"\"kind\":\"write\"", "\"origin\":\"file\"", "\"code\":\"W\"", "\"outcome\":\"verified\"",
                           "\"channel\":2", "\"before\":", "\"value\":", "\"time\":\"20"})
    EXPECT_NE(j.find(part), std::string::npos) << part << " in " << j;
}

// Rows older than the retention go, and the oldest days go while the store
// is larger than its limit, a day at a time beside the writing.
TEST(History, RetentionByDaysAndBySize) {
  TempDir dir;
  const std::string path = dir / "bus.db";
  const int64_t day = 86'400'000;
  // The real clock, since this test has no virtual platform and waits in real time for the store's
  // clean-up.
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // Writes readings for four channels from the given number of days ago up to now. The limit of 1
  // << 20 MB, about a terabyte, keeps the size rule from removing rows while filling. Ten days at
  // 60 s are 14'400 instants, or 57'600 rows.
  const auto fill = [&](int days, int every_s) {
    HistoryOptions o = options_for(path);
    o.max_mb = 1 << 20;
    HistoryStore store(o, now);
    for (int64_t t = now - days * day; t < now; t += every_s * 1000LL) {
      for (int ch = 1; ch <= 4; ++ch) store.add(ReadingRow{t, ch, 200, 230, 50, false, false, false, 0, 1, 0});
    }
    store.flush();
  };
  // Channel 1 stands for all four, as they share the same times. An empty store gives 0 days,
  // which would satisfy the upper bounds below; the lower bounds are there to catch that.
  const auto oldest_days = [&] {
    int64_t oldest = now;
    HistoryReader(path).readings(HistoryQuery{1, {}, {}, {}}, [&](const ReadingRow& r, const std::string&) {
      oldest = std::min(oldest, r.time);
    });
    return static_cast<double>(now - oldest) / static_cast<double>(day);
  };
  // Polls up to 300 times at 20 ms, about 6 s, and returns the condition's final value, so a slow
  // clean-up fails the test instead of hanging it.
  const auto wait_until = [](const std::function<bool()>& done) {
    for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
  };
  fill(10, 60);
  ASSERT_GT(oldest_days(), 9.9);
  {
    HistoryOptions o = options_for(path);
    o.retention_days = 3;
    HistoryStore store(o, now);
    EXPECT_TRUE(wait_until([&] { return oldest_days() <= 3.0; })) << oldest_days();
    // With a row every minute, the oldest one kept lies within a minute of the three-day edge;
    // anything much younger means too much was deleted.
    EXPECT_GT(oldest_days(), 2.9);
  }
  fill(10, 30);  // about 3 MB of readings
  {
    HistoryOptions o = options_for(path);
    o.max_mb = 1;
    HistoryStore store(o, now);
    // About a third of the data fits into 1 MB, so roughly three of the ten days remain. The wide
    // bounds allow for removal in whole days.
    EXPECT_TRUE(wait_until([&] { return oldest_days() < 5; })) << oldest_days();
    EXPECT_GT(oldest_days(), 1.0);  // the newest days stay
  }
}

TEST(History, TimesAreReadAsIso8601) {
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
  // The first two name the same instant with different offsets. 09:30-00:30 is 10:00:00 UTC, five
  // seconds earlier, and shows that seconds may be left out. The rest must be refused: month 13,
  // an hour without minutes, a one-digit offset and a plain word.
  const Case cases[] = {
      {"2026-12-21T10:00:05Z", 1'797'847'205'000},
      {"2026-12-21T11:00:05+01:00", 1'797'847'205'000},
      {"2026-12-21T09:30-00:30", 1'797'847'200'000},
      {"2026-13-01", std::nullopt},
      {"2026-12-21T10", std::nullopt},
      {"2026-12-21T10:00:05+1", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_iso_time(c.text), c.ms) << c.text;
  // Printed with the offset, and read back to the same instant.
  EXPECT_EQ(parse_iso_time(iso_time_ms(1'797'847'205'000)), 1'797'847'205'000);
  // Date and time to the second take 19 characters, so the milliseconds start at index 19 whatever
  // the local offset.
  EXPECT_EQ(iso_time_ms(1'797'847'205'250).substr(19, 4), ".250");
}

TEST(History, TheSectionAndTheOptionGiveTheStore) {
  const ConfigRead read = read_config(
      "[history]\nfile = \"/var/lib/tempbus/a.db\"\nretention_days = 30\nmax_mb = 64\ndeadband = 2\n", "a.toml", true);
  ASSERT_TRUE(read.ok()) << problems_text(read);
  CommandLine line = parse_command_line({"serve", "--metrics", "9100"}, Language::en);
  merge_config(line, read.config);
  const HistoryOptions& h = history_options(line.faces);
  // The command line has no --history, so it is the file named in the section that switches the
  // face on.
  ASSERT_TRUE(kHistoryFace.runs(line.faces));
  EXPECT_EQ(h.file, "/var/lib/tempbus/a.db");
  EXPECT_EQ(h.retention_days, 30);
  EXPECT_EQ(h.max_mb, 64);
  EXPECT_EQ(h.deadband, 2);
  line = parse_command_line({"serve", "--metrics", "9100", "--history", "/tmp/b.db"}, Language::en);
  merge_config(line, read.config);
  EXPECT_EQ(history_options(line.faces).file, "/tmp/b.db");  // the option wins
  // The merge works key by key: an option on the command line replaces only its own value.
  EXPECT_EQ(history_options(line.faces).retention_days, 30);

  // Zero days, a negative deadband and an unknown key are each reported; reading does not stop at
  // the first problem.
  const ConfigRead wrong = read_config("[history]\nretention_days = 0\ndeadband = -1\nsize = 3\n", "b.toml", true);
  EXPECT_EQ(wrong.problems.size(), 3u) << problems_text(wrong);
  EXPECT_THROW(parse_command_line({"journal", "a.db", "--kind", "set"}, Language::en), UsageError);
  EXPECT_THROW(parse_command_line({"history", "a.db", "--since", "noon"}, Language::en), UsageError);
  // Channels end at 32, so 33 is the first number past the range.
  EXPECT_THROW(parse_command_line({"history", "a.db", "--channel", "33"}, Language::en), UsageError);
}

}  // namespace
}  // namespace tempbus
