#include "files/file_notice.h"

#include "platform/cp437.h"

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

}  // namespace tempbus
