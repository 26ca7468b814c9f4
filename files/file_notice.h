#pragma once
// How a save or load ends: on the SELECT JOB screen, and after a failure with
// one line there, so a failure never looks like success: the operation, the
// file and the reason, in the chosen language.
#include <string>
#include <string_view>

#include "state/state.h"

namespace tempbus {

class Program;

enum class FileOperation { save, load };

// Runs the dialogue of a save or load. `work` names the file in `file_name`
// once it is known; a failure leaves its notice for the next menu drawing and
// goes on to the recovery, which returns to the menu.
void run_file_dialogue(Program& p, FileOperation op, void (*work)(Program& p, std::string& file_name));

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
