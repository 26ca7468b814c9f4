// F7 on the menu: confirm, read every controller with the bus scan, ask for
// the file name and write channels 1..32, one line each, showing progress.
// The file replaces the old one only once all 32 lines are written.
#include "files/file_notice.h"
#include "files/files.h"
#include "files/par_file.h"
#include "files/records.h"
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
  con.print(" name :" + saved_name(p.st, c));
  con.locate(20, 40);
  con.print(" nr :");
  con.print_number(p.st.par(c, kColAddress));
  show_channel_progress(p, t.progress, c);
}

void save(Program& p, std::string& file_name) {
  Console& con = p.con;
  const SaveTexts& t = in_english(p.st) ? kEnglish : kGerman;
  con.cls();
  con.locate(3, 2);
  con.print_line(t.message);
  if (confirmed(con.input_text(t.confirm))) {
    bus_scan_screen(p);
    con.locate(12, 2);
    file_name = par_file_name(con.input_text(t.file_name));
    // A scan that heard no controller holds no parameter set: it must not
    // replace a file of the plant with empty records.
    if (!any_channel_read(p.st) && p.files.exists(file_name)) {
      p.screen.menu_notice = std::string(t.kept) + file_name + std::string(t.no_answer);
      end_on_menu(p);
      return;
    }
    auto file = p.files.replace(file_name);
    write_records(p.st, *file, [&](int c) { show_progress(p, t, c); });
  }
  end_on_menu(p);
}

}  // namespace

void save_parameter_file(Program& p) { run_file_dialogue(p, FileOperation::save, save); }

}  // namespace tempbus
