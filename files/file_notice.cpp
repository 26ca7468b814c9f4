/*
 * Words a failed save or load as one line and leaves it as a notice, shows a running one's
 * progress, and returns a finished dialogue to the menu.
 */
#include "files/file_notice.h"

#include <algorithm>

#include "platform/cp437.h"
#include "platform/errors.h"
#include "program/program.h"
#include "program/reasons.h"

namespace tempbus {

std::string file_notice(const State& st, FileOperation op, const std::string& file, std::string_view error) {
  const bool english = in_english(st);
  std::string text;
  if (op == FileOperation::save) text = english ? "file not saved" : "Datei nicht gespeichert";
  else text = english ? "file not loaded" : "Datei nicht geladen";
  if (!file.empty()) {
    text += ": " + file;
    // With file "A.PAR", the error "A.PAR: no number" loses its first 7 characters here, since the
    // name already stands in the text.
    std::string prefix = file + ": ";
    if (error.substr(0, prefix.size()) == prefix) error.remove_prefix(prefix.size());
  }
  text += ": ";
  text += reason_in_language(st, error);
  return text;
}

void leave_file_notice(Program& p, FileOperation op, const std::string& file_name, std::string_view error) {
  // The text is worded now, in the language set at the time of the failure.
  leave_notice(p, file_notice(p.core.st, op, file_name, error));
}

// How long a file's progress line stands for each channel.
constexpr double kProgressSeconds = 0.3;

void show_channel_progress(Program& p, std::string_view progress, int c) {
  Console& con = p.con;
  con.locate(16, 2);
  con.print(progress);
  con.print_number(c);
  con.print_line();
  con.locate(19, 2);
  // The smaller value wins: a longest_text_pause of 0.1 shortens the wait to 0.1, one of 1 leaves
  // it at 0.3.
  con.wait(std::min(kProgressSeconds, p.longest_text_pause));
}

void end_on_menu(Program& p) {
  p.con.cls();
  go_to(p, Screen::menu);
  screen_entry(p, Screen::menu).pass(p);  // SELECT JOB at once
}

}  // namespace tempbus
