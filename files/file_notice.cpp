#include "files/file_notice.h"

#include "platform/cp437.h"
#include "platform/errors.h"
#include "shell/program.h"
#include "shell/shell.h"

namespace tempbus {
namespace {

struct Reason {
  std::string_view english;
  std::string_view german;
};

// The reasons the file system gives most often, for the German screens.
constexpr Reason kReasons[] = {
    {"permission denied", "Zugriff verweigert"},
    {"no such file or directory", "Datei oder Verzeichnis nicht vorhanden"},
    {"read-only file system", "Datenträger schreibgeschützt"_cp},
    {"no space left on device", "Datenträger voll"_cp},
    {"is a directory", "ist ein Verzeichnis"},
    {"not a directory", "kein Verzeichnis"},
    {"file name too long", "Dateiname zu lang"},
    {"input/output error", "Ein-/Ausgabefehler"},
    {"line too long", "Zeile zu lang"},
    {"overflow", "Überlauf"_cp},
};

std::string_view in_language(const State& st, std::string_view reason) {
  if (st.english == 1) return reason;
  for (const auto& r : kReasons)
    if (r.english == reason) return r.german;
  return reason;
}

}  // namespace

std::string file_notice(const State& st, FileOperation op, const std::string& file, std::string_view error) {
  const bool english = st.english == 1;
  std::string text;
  if (op == FileOperation::save) text = english ? "file not saved" : "Datei nicht gespeichert";
  else text = english ? "file not loaded" : "Datei nicht geladen";
  if (!file.empty()) {
    text += ": " + file;
    std::string prefix = file + ": ";
    if (error.substr(0, prefix.size()) == prefix) error.remove_prefix(prefix.size());
  }
  text += ": ";
  text += in_language(st, error);
  return text;
}

void run_file_dialogue(Program& p, FileOperation op, void (*work)(Program& p, std::string& file_name)) {
  std::string file_name;
  try {
    work(p, file_name);
  } catch (const OperationError& e) {
    p.st.menu_notice = file_notice(p.st, op, file_name, e.what());
    throw;
  }
}

void end_on_menu(Program& p) {
  p.con.cls();
  menu_setup(p);
  p.st.view_mode = 0;
  p.st.menu_drawn = 0;
  menu_screen(p);
}

}  // namespace tempbus
