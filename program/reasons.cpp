/*
 * Translates failure reasons by searching a fixed table for the exact English text. Whoever
 * rewords a reason where it is raised must change it here too, or the German screens show it in
 * English.
 */
#include "program/reasons.h"

#include "platform/cp437.h"

namespace tempbus {
namespace {

struct Reason {
  std::string_view english;
  std::string_view german;
};

// The reasons given most often, for the German screens.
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
    {"hang-up", "Verbindung aufgelegt"},
    {"port in use", "Schnittstelle belegt"},
    {"no such device", "Gerät nicht vorhanden"_cp},
    {"connection refused", "Verbindung abgewiesen"},
    {"connection reset by peer", "Verbindung von der Gegenseite zurückgesetzt"_cp},
    {"connection timed out", "Zeitüberschreitung der Verbindung"_cp},
    {"connection time-out", "Zeitüberschreitung beim Verbinden"_cp},
    {"connection closed by the server", "Verbindung vom Server geschlossen"},
    {"broken pipe", "Verbindung unterbrochen"},
    {"send time-out", "Zeitüberschreitung beim Senden"_cp},
    {"CTS time-out after 1 s", "kein CTS nach 1 s"},
    {"the frame did not leave the port within 2 s", "Telegramm nach 2 s nicht gesendet"},
};

}  // namespace

// Compares the whole text, case included: "port in use" becomes "Schnittstelle belegt", while
// "Port in use" comes back as given. The result may be the caller's own view, so the text behind
// `reason` must outlive it.
std::string_view reason_in_language(const State& st, std::string_view reason) {
  if (in_english(st)) return reason;
  for (const auto& r : kReasons)
    if (r.english == reason) return r.german;
  // An unknown reason is still shown, untranslated, rather than lost.
  return reason;
}

}  // namespace tempbus
