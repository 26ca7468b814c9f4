// Parameter file save (F7) and load (F6) on the deterministic platform, with
// real files in a temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "records/par_file.h"
#include "link/frames.h"
#include "platform/cp437.h"
#include "platform/errors.h"
#include "platform/numbers.h"
#include "platform/posix/posix_file_system.h"
#include "tests/support/scenario.h"
#include "tests/support/sim_attach.h"
#include "tests/support/temp_dir.h"

namespace tempbus {
namespace {

// The operator's current directory is the test's directory: relative names
// resolve inside it. Every name the program asks for is remembered, and the
// n-th write of a file can be made to fail.
class DirFiles : public FileSystem {
 public:
  explicit DirFiles(const TempDir& dir) : dir_(dir) {}

  std::unique_ptr<OutputFile> replace(const std::string& path) override {
    asked.push_back(path);
    auto file = posix_.replace(resolve(path));
    if (fail_write_at < 0) return file;
    return std::make_unique<FailingOutput>(std::move(file), path, fail_write_at);
  }
  std::unique_ptr<InputFile> open(const std::string& path) override {
    asked.push_back(path);
    return posix_.open(resolve(path));
  }
  bool exists(const std::string& path) override { return posix_.exists(resolve(path)); }

  std::vector<std::string> asked;
  int fail_write_at = -1;  // 0-based index of the write that fails

 private:
  class FailingOutput : public OutputFile {
   public:
    FailingOutput(std::unique_ptr<OutputFile> inner, std::string path, int fail_at)
        : inner_(std::move(inner)), path_(std::move(path)), left_(fail_at) {}
    void write(std::string_view bytes) override {
      if (left_-- == 0) throw OperationError(path_ + ": no space left on device");
      inner_->write(bytes);
    }
    void commit() override { inner_->commit(); }

   private:
    std::unique_ptr<OutputFile> inner_;
    std::string path_;
    int left_;
  };

  std::string resolve(const std::string& path) const { return path.starts_with("/") ? path : dir_ / path; }

  const TempDir& dir_;
  PosixFileSystem posix_;
};

ScenarioOptions with_files(FileSystem& files, std::shared_ptr<SimBus> bus = nullptr) {
  ScenarioOptions o;
  o.files = &files;
  if (bus) o.attach_bus = sim_bus_attacher(std::move(bus));
  return o;
}

struct Dialogue {
  std::string_view save_message, save_confirm, save_name, save_progress;
  std::string_view load_warning, load_confirm, load_name, load_transmit, load_progress;
  std::string_view menu;
};

constexpr Dialogue kGerman{
    "           Die Parameter aller Regelmodule werden gespeichert,",
    "           es wird ein   file.par erzeugt.        (j/n) :   ",
    "          Pfad/Filename eingeben           (ohne  .par) :   ",
    "                               speichere Regelkreis     :   ",
    "           Die Parameter bis Regelkreis 8   werden ueberschrieben",
    "           durch  file.par .                        (j/n) :   ",
    "          Pfad/Filename eingeben             (ohne  .par) :   ",
    "          Parameter an Regelmodule ausgeben?        (j/n) :   ",
    "                             lese Regelkreis              :   ",
    "                  P r o g r a m m  a u s w ä h l e n !!!",
};

constexpr Dialogue kEnglish{
    "           parameters of all controllers are written",
    "           into  file.par                         (y/n) :   ",
    "          type path/filename             (without .par) :   ",
    "                              writing channel     :   ",
    "           parameters until controller 8    will be destroyed",
    "           and loaded from   file.par .          (y/n) :   ",
    "          type path/filename              (without .par) :   ",
    "          transmit parameters to controller moduls (y/n) :   ",
    "                            reading channel            :   ",
    "                        S E L E C T  J O B ! ! !",
};

const Dialogue& texts(Scenario& s) { return in_english(s.st()) ? kEnglish : kGerman; }

std::size_t width(std::string_view utf8) { return utf8_to_cp437(utf8).size(); }

bool shows(Scenario& s, int row, int col, std::string_view utf8) { return s.text(row, col, static_cast<int>(width(utf8))) == utf8; }

// Waits for a prompt and answers it; row 0 takes the prompt on any row.
::testing::AssertionResult answer(Scenario& s, int row, int col, std::string_view prompt, std::string_view reply) {
  auto shown = [&] {
    for (int r = row == 0 ? 1 : row; r <= (row == 0 ? 24 : row); ++r)
      if (shows(s, r, col, prompt)) return true;
    return false;
  };
  if (!s.run_until(shown, 120))
    return ::testing::AssertionFailure() << "no prompt at row " << row << ": " << s.row(row);
  // The keyboard queue holds 15 keystrokes: a long answer is typed in pieces.
  for (std::size_t i = 0; i < reply.size(); i += 10) {
    s.type(reply.substr(i, 10));
    s.run(0.05);
  }
  s.enter();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult back_on_menu(Scenario& s) {
  if (!s.run_until([&] { return shows(s, 9, 1, texts(s).menu) && view_mode(s.program()) == ViewMode::menu; }, 120))
  {
    std::string screen;
    for (int r = 1; r <= 25; ++r) screen += s.row(r) + "\n";
    return ::testing::AssertionFailure() << "not back on the menu:\n" << screen;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult save(Scenario& s, std::string_view name, std::string_view confirm = "y") {
  s.fkey(7);
  if (auto r = answer(s, 4, 1, texts(s).save_confirm, confirm); !r) return r;
  if (confirmed(confirm))
    if (auto r = answer(s, 12, 2, texts(s).save_name, name); !r) return r;
  return back_on_menu(s);
}

::testing::AssertionResult load(Scenario& s, std::string_view name, std::string_view transmit,
                                std::string_view confirm = "y") {
  s.fkey(6);
  if (auto r = answer(s, 4, 1, texts(s).load_confirm, confirm); !r) return r;
  if (confirmed(confirm)) {
    if (auto r = answer(s, 7, 1, texts(s).load_name, name); !r) return r;
    // Row 10, or lower after a file name that wrapped.
    if (auto r = answer(s, 0, 1, texts(s).load_transmit, transmit); !r) return r;
  }
  return back_on_menu(s);
}

// Known parameters on channels 1..8 and a few oddities the file must carry.
void known_parameters(State& st) {
  for (int c = 1; c <= 8; ++c) {
    for (int col = 2; col <= 34; ++col) st.par(c, col) = static_cast<int16_t>((c * 131 + col * 17) % 4096);
    st.par(c, kColG4) = static_cast<int16_t>(c * 10);
    for (int col = 35; col <= 43; ++col) st.par(c, col) = static_cast<int16_t>(500 + col);
    st.par(c, kColMark) = kMarkRead;
  }
  st.par(2, kColH0) = -12;
  st.par(5, kColW) = 4095;
  st.par(7, kColLMinus) = -32768;
  st.par(3, kColAddress) = 0;    // repaired to 3
  st.par(4, kColAddress) = 6;    // another address on the bus stays
  st.par(12, kColAddress) = 40;  // repaired to 12, beyond bus_last
  st.chan_name[1] = "    Oven";
  st.chan_name[2] = std::string(" Kühlung"_cp);
  st.chan_name[4] = "Hauptofen Zone 12";  // loses its leading characters
  st.chan_name[6] = "A\nb\tc\r";           // must not split its line
}

// The same, with every value one the wire can carry, as a load needs them.
void loadable_parameters(State& st) {
  known_parameters(st);
  for (int c = 1; c <= 8; ++c) {
    for (int col = 2; col <= 34; ++col) {
      const int span = wire_limit(col) + 1;
      st.par(c, col) = static_cast<int16_t>((st.par(c, col) % span + span) % span);
    }
  }
}

std::string golden_path(const char* name = "plant.par") {
  return (std::filesystem::path(__FILE__).parent_path() / "golden" / name).string();
}

std::vector<std::string> crlf_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < bytes.size()) {
    std::size_t end = bytes.find("\r\n", from);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(from, end - from));
    from = end + 2;
  }
  return lines;
}

// --- save --------------------------------------------------------------------

TEST(SaveFile, DialogueProgressAndLoadDialogueInBothLanguages) {
  for (char language : {'d', 'e'}) {
    SCOPED_TRACE(language);
    TempDir dir;
    DirFiles files(dir);
    Scenario s(with_files(files));
    s.start_up(language, '1', "8");
    const Dialogue& t = texts(s);

    s.fkey(7);
    ASSERT_TRUE(answer(s, 4, 1, t.save_confirm, language == 'd' ? "j" : "y"));
    EXPECT_TRUE(shows(s, 3, 1, t.save_message));
    ASSERT_TRUE(answer(s, 12, 2, t.save_name, "p"));
    // Progress: the channel number, its name and address.
    ASSERT_TRUE(s.run_until([&] { return shows(s, 16, 2, std::string(t.save_progress) + " 5 "); }, 20));
    EXPECT_EQ(s.text(20, 20, 28), " name : zone  5      nr : 5 ");
    ASSERT_TRUE(back_on_menu(s));
    EXPECT_EQ(s.row(12), std::string(80, ' '));  // no notice after a good save
    EXPECT_EQ(files.asked, std::vector<std::string>{"p.par"});

    s.fkey(6);
    ASSERT_TRUE(answer(s, 4, 1, t.load_confirm, "y"));
    EXPECT_TRUE(shows(s, 3, 1, t.load_warning)) << s.row(3);
    ASSERT_TRUE(answer(s, 7, 1, t.load_name, "p"));
    ASSERT_TRUE(answer(s, 10, 1, t.load_transmit, ""));
    ASSERT_TRUE(s.run_until([&] { return shows(s, 16, 2, std::string(t.load_progress) + " 3 "); }, 20));
    EXPECT_EQ(s.text(18, 20, 18), " name :    zone  3");
    ASSERT_TRUE(back_on_menu(s));
    EXPECT_EQ(s.text(25, 41, 8), "6rd fil ");
  }
}

TEST(SaveFile, OnlyJOrYConfirmsAndTheFileNameGetsPar) {
  TempDir dir;
  DirFiles files(dir);
  Scenario s(with_files(files));
  s.start_up('e', '1', "8");
  s.st().par(1, kColMark) = kMarkRead;  // something read, so a file is written
  struct Case {
    std::string_view confirm, name, file;
  } cases[] = {
      {"ja", "", ""}, {"yes", "", ""}, {"", "", ""}, {"n", "", ""},
      {"j", "", "data.par"}, {"J", "x.par", "x.par.par"}, {"Y", "sub", "sub.par"}, {"y", "  y2 ", "y2.par"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.confirm);
    files.asked.clear();
    ASSERT_TRUE(save(s, c.name, c.confirm));
    if (c.file.empty()) {
      EXPECT_TRUE(files.asked.empty());
    } else {
      EXPECT_EQ(files.asked, std::vector<std::string>{std::string(c.file)});
      EXPECT_EQ(read_file(dir / std::string(c.file)).size(), 32u * 219u);
    }
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"data.par", "sub.par", "x.par.par", "y2.par"}));
}

TEST(SaveFile, AllThirtyTwoChannelsMatchTheGoldenFile) {
  TempDir dir;
  DirFiles files(dir);
  Scenario s(with_files(files));
  s.start_up('e', '1', "8");
  known_parameters(s.st());
  ASSERT_TRUE(save(s, "plant"));
  const std::string bytes = read_file(dir / "plant.par");
  if (std::getenv("TEMPBUS_UPDATE_GOLDEN")) write_file(golden_path(), bytes);
  EXPECT_EQ(bytes, read_file(golden_path()));

  auto lines = crlf_lines(bytes);
  ASSERT_EQ(lines.size(), 32u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.size(), 217u);
    EXPECT_EQ(line.front(), '"');
    EXPECT_EQ(line.back(), '"');
  }
  // Addresses off the bus are repaired in the table too.
  EXPECT_EQ(s.st().par(3, kColAddress), 3);
  EXPECT_EQ(s.st().par(12, kColAddress), 12);
  EXPECT_EQ(lines[3].substr(12, 6), "     6");
  // Channels beyond bus_last 8: the address is the channel number, all else 0.
  std::string zeros;
  for (int i = 0; i < 33; ++i) zeros += "     0";
  EXPECT_EQ(lines[19], "\"   zone  14    20" + zeros + "\"");
  EXPECT_EQ(lines[8], "\"    zone  9     9" + zeros + "\"");
  EXPECT_EQ(lines[5].substr(1, 11), "     A b c ");
}

TEST(SaveFile, AWriteErrorLeavesThePreviousFileAndSaysSo) {
  TempDir dir;
  DirFiles files(dir);
  Scenario s(with_files(files));
  s.start_up('e', '1', "8");
  const std::string path = dir / "plant.par";
  write_file(path, "previous contents\r\n");
  s.st().par(1, kColMark) = kMarkRead;  // something read, so the file is replaced
  files.fail_write_at = 10;
  ASSERT_TRUE(save(s, dir / "plant"));
  EXPECT_EQ(read_file(path), "previous contents\r\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"plant.par"});  // no temporary file left
  EXPECT_EQ(s.row(12), left("file not saved: " + path + ": no space left on device" + blanks(80), 80));
  EXPECT_EQ(s.text(25, 1, 8), "1 line  ");
  // Shown once: the next menu drawing no longer has it.
  s.fkey(1);
  s.run(0.5);
  s.fkey(9);
  s.run(0.5);
  EXPECT_TRUE(shows(s, 9, 1, kEnglish.menu));
  EXPECT_EQ(s.row(12), std::string(80, ' '));
}

TEST(SaveFile, AFileThatCannotBeCreatedIsNamedInGerman) {
  TempDir dir;
  DirFiles files(dir);
  Scenario s(with_files(files));
  s.start_up('d', '1', "8");
  const std::string path = dir / "fehlt/anlage";
  ASSERT_TRUE(save(s, path, "J"));
  EXPECT_EQ(s.text(12, 1, 80), left("Datei nicht gespeichert: " + path + ".par: Datei oder Verzeichnis nicht vorhanden" + blanks(80), 80));
  EXPECT_TRUE(dir.entries().empty());
}

TEST(SaveFile, KeyEventsWaitUntilTheSaveHasEnded) {
  TempDir dir;
  DirFiles files(dir);
  Scenario s(with_files(files));  // a silent bus: the scan takes its full 49 s
  s.start_up('e', '1', "8");
  s.fkey(7);
  ASSERT_TRUE(answer(s, 4, 1, kEnglish.save_confirm, "y"));
  const double scan_start = s.platform().now();
  // During the bus scan, and again while the lines are written, F6, F8, F1
  // and F10 start nothing: no view, no configuration, no load, no stop.
  ASSERT_TRUE(s.run_until([&] { return shows(s, 9, 1, "          channel No :     5 "); }, 10));
  for (int key : {6, 8, 1, 10}) s.fkey(key);
  s.run(20);
  EXPECT_TRUE(shows(s, 7, 1, "          read parameters of all controllers on interface"));
  EXPECT_EQ(view_mode(s.program()), ViewMode::menu);
  ASSERT_TRUE(answer(s, 12, 2, kEnglish.save_name, "held"));
  EXPECT_NEAR(s.platform().now() - scan_start, 0.6 + 3 * 32 * 0.5, 1.0);
  ASSERT_TRUE(s.run_until([&] { return shows(s, 16, 2, std::string(kEnglish.save_progress) + " 4 "); }, 20));
  for (int key : {6, 8, 1, 10}) s.fkey(key);
  ASSERT_TRUE(s.run_until([&] { return shows(s, 16, 2, std::string(kEnglish.save_progress) + " 31 "); }, 20));
  EXPECT_EQ(view_mode(s.program()), ViewMode::menu);
  EXPECT_FALSE(s.finished());
  EXPECT_EQ(files.asked, std::vector<std::string>{"held.par"});
  ASSERT_TRUE(s.run_until([&] { return dir.entries() == std::vector<std::string>{"held.par"}; }, 5));
  EXPECT_EQ(crlf_lines(read_file(dir / "held.par")).size(), 32u);
  // Then they run in the order they were pressed: the first held F6 starts
  // the load, and the other keys wait for it in turn.
  ASSERT_TRUE(s.run_until([&] { return shows(s, 3, 1, kEnglish.load_warning); }, 5));
  EXPECT_EQ(view_mode(s.program()), ViewMode::menu);
  EXPECT_FALSE(s.finished());
}

// The bus falls silent as the F7 scan begins: the scan draws its own
// progress, and the line's trouble it meets is still the menu's, named on
// SELECT JOB when the save has ended.
TEST(SaveFile, ALineGoneSilentDuringTheScanIsNamedOnTheMenu) {
  TempDir dir;
  DirFiles files(dir);
  auto bus = make_sim_bus(8);
  Scenario s(with_files(files, bus));
  s.start_up('e', '1', "8");
  ASSERT_TRUE(s.run_until([&] { return s.st().par(8, kColMark) == kMarkRead; }, 20));
  ASSERT_EQ(s.row(14), std::string(80, ' '));
  for (int c = 1; c <= 8; ++c) bus->set_fault(c, SimFault::Silent);
  ASSERT_TRUE(save(s, "quiet"));
  EXPECT_EQ(s.program().core.link.status, LinkStatus::silent);
  EXPECT_EQ(s.row(14), left("COM1: no controller has answered for 10 s" + blanks(80), 80));
}

// A name typed with control characters in it (Ctrl-J, Tab) keeps them out of
// the name, and the saved file keeps its 32 records of one line each.
TEST(SaveFile, ANameTypedWithControlCharactersKeepsTheFileWhole) {
  TempDir dir;
  DirFiles files(dir);
  Scenario s(with_files(files));
  s.start_up('e', '1', "8");
  s.fkey(8);
  s.run(0.5);
  for (uint8_t c : {uint8_t{'O'}, uint8_t{10}, uint8_t{'v'}, uint8_t{9}, uint8_t{'e'}, uint8_t{'n'}}) {
    s.platform().press(KeyPress::character(c));
    s.run(0.6);
  }
  s.enter();
  s.run(0.5);
  EXPECT_EQ(s.st().chan_name[1], "    Oven");
  s.fkey(9);
  s.run(0.5);
  ASSERT_TRUE(save(s, "named"));
  const auto lines = crlf_lines(read_file(dir / "named.par"));
  ASSERT_EQ(lines.size(), 32u);
  for (const auto& line : lines) EXPECT_EQ(line.size(), 217u);
  EXPECT_EQ(lines[0].substr(0, 12), "\"       Oven");
}

TEST(SaveFile, WritesWhatTheBusScanRead) {
  TempDir dir;
  DirFiles files(dir);
  auto bus = make_sim_bus(8);
  bus->set_fault(6, SimFault::Absent);
  Scenario s(with_files(files, bus));
  s.start_up('e', '1', "8");
  ASSERT_TRUE(save(s, "scan"));
  // The headless scan writes the same bytes (see the core tests).
  const std::string bytes = read_file(dir / "scan.par");
  if (std::getenv("TEMPBUS_UPDATE_GOLDEN")) write_file(golden_path("scan.par"), bytes);
  EXPECT_EQ(bytes, read_file(golden_path("scan.par")));
  auto lines = crlf_lines(bytes);
  ASSERT_EQ(lines.size(), 32u);
  for (int c = 1; c <= 8; ++c) {
    SCOPED_TRACE(c);
    LoadedRecord r = parse_line(lines[c - 1]);
    for (int col = 2; col <= 34; ++col) {
      int expected = c == 6 ? 0 : bus->channel(c).params[col];  // never answered: zeros
      EXPECT_EQ(r.column[col], expected) << col;
    }
  }
}

TEST(SaveFile, AScanThatHeardNoControllerKeepsTheFile) {
  for (char language : {'e', 'd'}) {
    TempDir dir;
    DirFiles files(dir);
    auto bus = make_sim_bus(8);
    for (int c = 1; c <= 8; ++c) bus->set_fault(c, SimFault::Absent);
    Scenario s(with_files(files, bus));
    s.start_up(language, '1', "8");
    write_file(dir / "plant.par", "the plant's own file\r\n");
    ASSERT_TRUE(save(s, dir / "plant"));
    EXPECT_EQ(read_file(dir / "plant.par"), "the plant's own file\r\n");
    const std::string notice = language == 'e' ? "file kept: " + dir / "plant.par: no controller answered"
                                               : "Datei behalten: " + dir / "plant.par: kein Regler hat geantwortet";
    EXPECT_EQ(s.row(12), left(notice + blanks(80), 80));
    // Where there is no file yet, the empty records are written as before.
    ASSERT_TRUE(save(s, dir / "new"));
    EXPECT_EQ(crlf_lines(read_file(dir / "new.par")).size(), 32u);
  }
}

// --- load --------------------------------------------------------------------

TEST(LoadFile, RestoresWhatWasSavedWithoutTransmit) {
  TempDir dir;
  DirFiles files(dir);
  Scenario s(with_files(files));
  s.start_up('e', '1', "8");
  State& st = s.st();
  loadable_parameters(st);
  st.par(7, kColG4) = 0;   // no parameter set: its name goes back to the default
  st.par(8, kColG4) = 0;
  ASSERT_TRUE(save(s, "roundtrip"));
  const ParTable saved = st.par;

  // Everything changes before the load.
  for (int c = 1; c <= 32; ++c)
    for (int col = 1; col <= 78; ++col) st.par(c, col) = 777;
  for (int c = 1; c <= 8; ++c) st.chan_name[c] = "  name " + std::to_string(c);
  ASSERT_TRUE(load(s, "roundtrip", "n"));

  for (int c = 1; c <= 8; ++c) {
    SCOPED_TRACE(c);
    for (int col = 1; col <= 34; ++col) EXPECT_EQ(st.par(c, col), saved(c, col)) << col;
    for (int col = 35; col <= 78; ++col) EXPECT_EQ(st.par(c, col), 0) << col;
    EXPECT_EQ(st.par(c, kColMark), kMarkRead);
  }
  for (int c = 1; c <= 6; ++c) EXPECT_EQ(st.chan_name[c], "  name " + std::to_string(c));
  EXPECT_EQ(st.chan_name[7], " zone  7");
  EXPECT_EQ(st.chan_name[8], " zone  8");
  // bus_last 8: lines 9..32 are not read.
  for (int c = 9; c <= 32; ++c) EXPECT_EQ(st.par(c, 1), 777) << c;
  EXPECT_EQ(s.row(12), std::string(80, ' '));
}

TEST(LoadFile, TransmitMarksTheChannelsToBeWritten) {
  TempDir dir;
  DirFiles files(dir);
  Scenario s(with_files(files));
  s.start_up('d', '1', "8");
  loadable_parameters(s.st());
  ASSERT_TRUE(save(s, "", "y"));
  for (auto [reply, mark] : {std::pair{"ja", kMarkRead}, {"J", kMarkWrite}, {"", kMarkRead}, {"y", kMarkWrite}}) {
    ASSERT_TRUE(load(s, "", reply));
    for (int c = 1; c <= 8; ++c) EXPECT_EQ(s.st().par(c, kColMark), mark) << reply << " " << c;
    EXPECT_EQ(s.st().par(9, kColMark), 0);
  }
  // Cancelled at the confirmation: nothing is opened.
  files.asked.clear();
  for (std::string_view no : {"", "ja", "yes"}) ASSERT_TRUE(load(s, "", "", no));
  EXPECT_TRUE(files.asked.empty());
}

TEST(LoadFile, TransmittedChannelsAreWrittenByThePollCycle) {
  TempDir dir;
  DirFiles files(dir);
  auto bus = make_sim_bus(8);
  Scenario s(with_files(files, bus));
  s.start_up('e', '1', "8");
  // A file made from the controllers' own sets with new setpoints; channel 3
  // has no parameter set in it.
  ParTable table;
  for (int c = 1; c <= 32; ++c) {
    table(c, kColAddress) = static_cast<int16_t>(c);
    if (c > 8) continue;
    for (int col = 2; col <= 34; ++col) table(c, col) = static_cast<int16_t>(bus->channel(c).params[col]);
    table(c, kColW) = static_cast<int16_t>(300 + c);
  }
  table(3, kColG4) = 0;
  std::string bytes;
  for (int c = 1; c <= 32; ++c) bytes += file_line(record_text("x", table, c));
  write_file(dir / "tx.par", bytes);

  const std::size_t before_load = s.port().sent.size();
  s.fkey(6);
  ASSERT_TRUE(answer(s, 4, 1, kEnglish.load_confirm, "y"));
  ASSERT_TRUE(answer(s, 7, 1, kEnglish.load_name, "tx"));
  ASSERT_TRUE(answer(s, 10, 1, kEnglish.load_transmit, "y"));
  // The load itself sends nothing.
  ASSERT_TRUE(s.run_until([&] { return shows(s, 16, 2, std::string(kEnglish.load_progress) + " 8 "); }, 10));
  EXPECT_EQ(s.port().sent.size(), before_load);
  for (int c = 1; c <= 8; ++c) EXPECT_EQ(s.st().par(c, kColMark), kMarkWrite) << c;
  s.run(30);
  std::vector<std::string> writes;
  for (std::size_t i = before_load; i < s.port().sent.size(); ++i)
    if (s.port().sent[i].bytes.starts_with("S ")) writes.push_back(s.port().sent[i].bytes);
  for (int c = 1; c <= 8; ++c) {
    SCOPED_TRACE(c);
    auto written = std::count(writes.begin(), writes.end(), parameter_frame(table, c) + "\r");
    if (c == 3) {
      EXPECT_EQ(written, 0);
      EXPECT_EQ(s.st().par(c, kColMark), kMarkWrite);  // never written, still waiting
    } else {
      EXPECT_EQ(written, 1);
      EXPECT_EQ(bus->channel(c).params[kColW], 300 + c);
      EXPECT_EQ(s.st().par(c, kColMark), kMarkRead);  // read back
    }
  }
  EXPECT_EQ(writes.size(), 7u);
  // Each channel written counts as a set from a file; channel 3 cannot be written.
  EXPECT_EQ(s.program().core.sets.count(SetOrigin::file, SetOutcome::verified), 7u);
  EXPECT_EQ(s.program().core.sets.in_flight(3), std::nullopt);
}

TEST(LoadFile, AnAddressOffTheBusLoadsAsTheChannelNumber) {
  TempDir dir;
  DirFiles files(dir);
  Scenario s(with_files(files));
  s.start_up('e', '1', "8");
  ParTable table;
  for (int c = 1; c <= 32; ++c) table(c, kColAddress) = static_cast<int16_t>(c);
  table(2, kColAddress) = 0;
  table(3, kColAddress) = 40;
  table(4, kColAddress) = 32;
  table(5, kColAddress) = -1;
  std::string bytes;
  for (int c = 1; c <= 32; ++c) bytes += file_line(record_text("x", table, c));
  write_file(dir / "addr.par", bytes);
  ASSERT_TRUE(load(s, "addr", "n"));
  EXPECT_EQ(s.st().par(2, kColAddress), 2);
  EXPECT_EQ(s.st().par(3, kColAddress), 3);
  EXPECT_EQ(s.st().par(4, kColAddress), 32);
  EXPECT_EQ(s.st().par(5, kColAddress), 5);
}

// A file whose channel c has W = 100 + c and G4 = 1.
std::string good_line(int c) {
  ParTable table;
  table(c, kColAddress) = static_cast<int16_t>(c);
  table(c, kColG4) = 1;
  table(c, kColW) = static_cast<int16_t>(100 + c);
  return file_line(record_text("good", table, c));
}

// A file with a fault anywhere in lines 1..bus_last loads nothing: the
// table, the marks and the wire stay as they were, with or without
// transmission, and the notice names the line and the reason.
TEST(LoadFile, ABadFileLoadsNothing) {
  struct Case {
    std::string_view what;
    std::string bytes;  // "-" for no file at all
    std::string_view reason;
  };
  auto lines = [](int from, int to) {
    std::string s;
    for (int c = from; c <= to; ++c) s += good_line(c);
    return s;
  };
  auto line3 = [](std::size_t at, std::string_view text) {
    std::string line = good_line(3);
    line.replace(at, text.size(), text);
    return line;
  };
  const std::string good3 = good_line(3);
  const Case cases[] = {
      {"missing file", "-", "no such file or directory"},
      {"file ends after two lines", lines(1, 2), "end of file before line 3"},
      {"file ends in line 3", lines(1, 2) + good3.substr(0, 110), "not 217 characters long: line 3"},
      {"216 characters", lines(1, 2) + good3.substr(0, 215) + "\r\n" + lines(4, 8),
       "not 217 characters long: line 3"},
      {"line shorter than two characters", lines(1, 2) + "\"\r\n" + lines(4, 8), "not 217 characters long: line 3"},
      {"quote missing", lines(1, 2) + line3(0, " ") + lines(4, 8), "quotes missing: line 3"},
      {"number beyond 16 bits", lines(1, 2) + line3(1 + 6 * 20 + 5, "-40000") + lines(4, 8),
       "number beyond 16 bits: line 3"},
      {"field without a number", lines(1, 2) + line3(1 + 6 * kColW + 5, " x 7 y") + lines(4, 8),
       "no number: line 3"},
      {"fault in the last line used", lines(1, 7) + good_line(8).substr(0, 100), "not 217 characters long: line 8"},
      // Values the wire cannot carry would reach the controller as other numbers.
      {"W beyond twelve bits", lines(1, 2) + line3(1 + 6 * kColW + 5, "  5000") + lines(4, 8),
       "line 3: W 5000 is beyond 0..4095"},
      {"W below 0", lines(1, 2) + line3(1 + 6 * kColW + 5, "    -1") + lines(4, 8), "line 3: W -1 is beyond 0..4095"},
      {"K0 beyond six bits", lines(1, 2) + line3(1 + 6 * kColK0 + 5, "    64") + lines(4, 8),
       "line 3: K0 64 is beyond 0..63"},
  };
  for (const auto& c : cases) {
    for (std::string_view transmit : {"n", "y"}) {
      SCOPED_TRACE(std::string(c.what) + ", transmit " + std::string(transmit));
      TempDir dir;
      DirFiles files(dir);
      Scenario s(with_files(files));
      s.start_up('e', '1', "8");
      for (int ch = 1; ch <= 8; ++ch) {
        s.st().par(ch, kColW) = 5;
        s.st().par(ch, kColG4) = 1;  // writable, were it marked
      }
      const ParTable before = s.st().par;
      if (c.bytes != "-") write_file(dir / "bad.par", c.bytes);
      const std::size_t sent = s.port().sent.size();
      ASSERT_TRUE(load(s, dir / "bad", transmit));
      s.run(5);
      EXPECT_EQ(s.st().par.cells, before.cells);
      for (std::size_t i = sent; i < s.port().sent.size(); ++i)
        EXPECT_FALSE(s.port().sent[i].bytes.starts_with("S ")) << s.port().sent[i].bytes;
      EXPECT_EQ(s.row(12), left("file not loaded: " + dir / "bad.par: " + std::string(c.reason) + blanks(80), 80));
      EXPECT_EQ(view_mode(s.program()), ViewMode::menu);
    }
  }
  // A name of bytes above 127 is no fault.
  TempDir dir;
  DirFiles files(dir);
  Scenario s(with_files(files));
  s.start_up('e', '1', "8");
  std::string high_name = good_line(1);
  high_name.replace(1, 11, "\xDB\xB2\xE1\x81\x84\xFF\x80\x9A\xC9\xCD\xBB");
  write_file(dir / "high.par", high_name + lines(2, 8));
  ASSERT_TRUE(load(s, dir / "high", "n"));
  for (int ch = 1; ch <= 8; ++ch) EXPECT_EQ(s.st().par(ch, kColW), 100 + ch) << ch;
  EXPECT_EQ(s.row(12), blanks(80));
}

TEST(LoadFile, AMissingFileIsNamedInGermanAndTheNameShowsAsIs) {
  TempDir dir;
  DirFiles files(dir);
  Scenario s(with_files(files));
  s.start_up('d', '1', "8");
  ASSERT_TRUE(load(s, dir / "fehlt", "n"));
  EXPECT_EQ(s.row(12), left("Datei nicht geladen: " + dir / "fehlt.par: Datei oder Verzeichnis nicht vorhanden" + blanks(80), 80));

  // A name field of box and accented characters is shown during the load, never stored.
  std::string line = good_line(1);
  line.replace(1, 11, "\xDB\xB2\xE1\x81\x84\xFF\x80\x9A\xC9\xCD\xBB");
  write_file(dir / "hoch.par", line + good_line(2) + good_line(3) + good_line(4) + good_line(5) + good_line(6) +
                                   good_line(7) + good_line(8));
  s.fkey(6);
  ASSERT_TRUE(answer(s, 4, 1, kGerman.load_confirm, "j"));
  ASSERT_TRUE(answer(s, 7, 1, kGerman.load_name, dir / "hoch"));
  ASSERT_TRUE(answer(s, 0, 1, kGerman.load_transmit, "n"));
  ASSERT_TRUE(s.run_until([&] { return shows(s, 16, 2, std::string(kGerman.load_progress) + " 1 "); }, 5));
  EXPECT_EQ(s.text(18, 20, 18), " name :█▓ßüä ÇÜ╔═╗");
  ASSERT_TRUE(back_on_menu(s));
  EXPECT_EQ(s.st().chan_name[1], " zone  1");
}

}  // namespace
}  // namespace tempbus
