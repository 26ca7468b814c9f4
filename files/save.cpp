// F7 on the menu: confirm, read every controller with the bus scan, ask for
// the file name and write channels 1..32, one line each, showing progress.
// The file replaces the old one only once all 32 lines are written. A screen
// with its own pacing: a pass reads one key of an answer, moves the scan on
// one step or writes one channel, so the loop serves its sources all along.
#include <memory>

#include "console/line_input.h"
#include "files/file_notice.h"
#include "files/files.h"
#include "records/par_file.h"
#include "records/records.h"
#include "platform/cp437.h"
#include "platform/numbers.h"
#include "program/program.h"

namespace tempbus {
namespace {

struct SaveTexts {
  std::string_view message, confirm, file_name, progress;
  std::string_view kept, no_answer;  // around the file name, when no controller answered
};

constexpr SaveTexts kGerman{
    "          Die Parameter aller Regelmodule werden gespeichert,",
    "           es wird ein   file.par erzeugt.        (j/n) :   ",
    "          Pfad/Filename eingeben           (ohne  .par) :   ",
    "                               speichere Regelkreis     :   ",
    "Datei behalten: ",
    ": kein Regler hat geantwortet",
};

constexpr SaveTexts kEnglish{
    "          parameters of all controllers are written",
    "           into  file.par                         (y/n) :   ",
    "          type path/filename             (without .par) :   ",
    "                              writing channel     :   ",
    "file kept: ",
    ": no controller answered",
};

bool any_channel_read(const State& st) {
  for (int c = 1; c <= kMaxChannels; ++c)
    if (st.par(c, kColMark) == kMarkRead) return true;
  return false;
}

// The progress display of channel c, whose address is repaired by now.
void show_progress(Program& p, const SaveTexts& t, int c) {
  Console& con = p.con;
  con.locate(20, 20);
  con.print(" name :" + saved_name(p.core.st, c));
  con.locate(20, 40);
  con.print(" nr :");
  con.print_number(p.core.st.par(c, kColAddress));
  show_channel_progress(p, t.progress, c);
}

struct SaveDialogue {
  enum class Stage { confirm, scan, file_name, write };
  Stage stage = Stage::confirm;
  LineInput input;
  BusScan scan;
  std::string file_name;
  std::unique_ptr<OutputFile> file;  // put in place once all 32 lines are in
  int channel = 1;                   // the channel written next
};

const SaveTexts& save_texts(const Program& p) { return in_english(p.core.st) ? kEnglish : kGerman; }

void save_start(Program& p, SaveDialogue& d) {
  Console& con = p.con;
  const SaveTexts& t = save_texts(p);
  con.cls();
  con.locate(3, 2);
  con.print_line(t.message);
  d.input.start(con, t.confirm);
}

// One line of the file: the record (its address repaired), the progress
// with its pause, then the line.
bool write_channel(Program& p, SaveDialogue& d) {
  const int c = d.channel;
  const std::string record = saved_record(p.core.st, c);
  show_progress(p, save_texts(p), c);
  d.file->write(file_line(record));
  if (++d.channel <= kFileChannels) return false;
  d.file->commit();
  d.file.reset();
  end_on_menu(p);
  return true;
}

bool save_pass(Program& p, SaveDialogue& d) {
  Console& con = p.con;
  const SaveTexts& t = save_texts(p);
  switch (d.stage) {
    case SaveDialogue::Stage::scan:
      if (!bus_scan_screen_step(p, d.scan)) return false;
      con.locate(12, 2);
      d.input.start(con, t.file_name);
      d.stage = SaveDialogue::Stage::file_name;
      return false;
    case SaveDialogue::Stage::write:
      return write_channel(p, d);
    default:
      break;
  }
  if (!d.input.step()) return false;
  if (d.stage == SaveDialogue::Stage::confirm) {
    if (!confirmed(d.input.text())) {
      end_on_menu(p);
      return true;
    }
    bus_scan_screen_start(p);
    d.stage = SaveDialogue::Stage::scan;
    return false;
  }
  d.file_name = par_file_name(d.input.text());
  // A scan that heard no controller holds no parameter set: it must not
  // replace a file of the plant with empty records.
  if (!any_channel_read(p.core.st) && p.files.exists(d.file_name)) {
    leave_notice(p, std::string(t.kept) + d.file_name + std::string(t.no_answer));
    end_on_menu(p);
    return true;
  }
  d.file = p.files.replace(d.file_name);
  d.stage = SaveDialogue::Stage::write;
  return false;
}

}  // namespace

ScreenEntry file_save_screen() { return file_dialogue_screen<SaveDialogue>(FileOperation::save, save_start, save_pass); }

}  // namespace tempbus
