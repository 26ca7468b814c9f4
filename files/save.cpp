// F7 on the menu: confirm, read every controller with the bus scan, ask for
// the file name and write channels 1..32, one line each, showing progress.
// The file replaces the old one only once all 32 lines are written.
#include "console/numbers.h"
#include "files/file_notice.h"
#include "files/files.h"
#include "files/par_file.h"
#include "link/link.h"
#include "platform/cp437.h"
#include "shell/program.h"

namespace tempbus {
namespace {

struct SaveTexts {
  std::string_view message, confirm, file_name, progress;
};

constexpr SaveTexts kGerman{
    "          Die Parameter aller Regelmodule werden gespeichert,",
    "           es wird ein   file.par erzeugt.        (j/n) :   ",
    "          Pfad/Filename eingeben           (ohne  .par) :   ",
    "                               speichere Regelkreis     :   ",
};

constexpr SaveTexts kEnglish{
    "          parameters of all controllers are written",
    "           into  file.par                         (y/n) :   ",
    "          type path/filename             (without .par) :   ",
    "                              writing channel     :   ",
};

// The record of channel c, with the progress display.
std::string channel_record(Program& p, const SaveTexts& t, int c) {
  Console& con = p.con;
  ParTable& par = p.st.par;
  std::string name = saved_name(p.st, c);
  con.locate(20, 20);
  con.print(" name :" + name);
  repair_address(par, c);
  con.locate(20, 40);
  con.print(" nr :");
  con.print_number(par(c, kColAddress));
  con.locate(16, 2);
  con.print(t.progress);
  con.print_number(c);
  con.print_line();
  con.locate(19, 2);
  return record_text(name, par, c);
}

void save(Program& p, std::string& file_name) {
  Console& con = p.con;
  const SaveTexts& t = p.st.english == 1 ? kEnglish : kGerman;
  con.cls();
  con.locate(3, 2);
  con.print_line(t.message);
  if (confirmed(con.input_text(t.confirm))) {
    bus_scan(p);
    con.locate(12, 2);
    file_name = par_file_name(con.input_text(t.file_name));
    auto file = p.files.replace(file_name);
    for (int c = 1; c <= kFileChannels; ++c) {
      std::string record = channel_record(p, t, c);
      con.wait(0.3);
      file->write(file_line(record));
    }
    file->commit();
  }
  end_on_menu(p);
}

}  // namespace

void save_parameter_file(Program& p) { run_file_dialogue(p, FileOperation::save, save); }

}  // namespace tempbus
