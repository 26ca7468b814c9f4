#pragma once
// How a save or load runs and ends: as a screen with its own pacing, on the
// SELECT JOB screen, and after a failure with one line there, so a failure
// never looks like success: the operation, the file and the reason, in the
// chosen language.
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "program/navigation.h"
#include "state/state.h"

namespace tempbus {

class Program;

enum class FileOperation { save, load };

// A failed save or load: its notice waits for the next menu drawing.
void leave_file_notice(Program& p, FileOperation op, const std::string& file_name, std::string_view error);

// The screen of a save or load over its own state `Dialogue` (which names
// the file in `file_name` once it is known): `start` asks the first
// question, `pass` moves the dialogue on by one key or one step and is true
// once it has ended on the menu. A failure leaves its notice, drops what the
// dialogue held (a file half written is not put in place) and goes on to the
// recovery, which returns to the menu. Presses of key events wait for the end.
template <typename Dialogue>
ScreenEntry file_dialogue_screen(FileOperation op, void (*start)(Program&, Dialogue&),
                                 bool (*pass)(Program&, Dialogue&)) {
  auto d = std::make_shared<Dialogue>();
  ScreenEntry e;
  e.enter = [d, start](Program& p) {
    *d = Dialogue{};
    start(p, *d);
  };
  e.pass = [d, op, pass](Program& p) {
    try {
      return pass(p, *d);
    } catch (const OperationError& failure) {
      leave_file_notice(p, op, d->file_name, failure.what());
      *d = Dialogue{};
      throw;
    }
  };
  e.pacing = Pacing::own;
  e.keeps_keys = true;
  return e;
}

// The end of a dialogue that ran through or was cancelled: the menu's keys and
// the SELECT JOB screen.
void end_on_menu(Program& p);

// The progress line of channel c under a save or load, then the pause that
// lets the operator follow it.
void show_channel_progress(Program& p, std::string_view progress, int c);

// `error` is the message of the failure; a leading "<file>: " is not repeated.
// `file` is empty when the failure came before a file was named.
std::string file_notice(const State& st, FileOperation op, const std::string& file, std::string_view error);

}  // namespace tempbus
