#pragma once
// Start-up, the main loop and the menu, as other subsystems call them.
#include <string>

namespace tempbus {

class Program;

struct RunResult {
  int exit_code = 0;
  std::string message;  // for stderr, after the terminal is restored
};

// The pauses of the start-up: the title stands 5 s, an answer to the
// language or the port and channel dialogue stays 2 s on the screen.
inline constexpr double kTitleSeconds = 5;
inline constexpr double kAnswerSeconds = 2;

// Start-up dialogue, then the main loop until F10 or a terminating signal.
RunResult run_program(Program& p);

// Title, language, port and channels, state, port; each pause cut to
// p.longest_text_pause.
void startup(Program& p);

// The longest pause of a shown text as the test hook TEMPBUS_TEXT_PAUSE
// gives it (the variable's value, or null when it is not set): a number of
// seconds from 0 to kTitleSeconds; anything else, or no value, is
// kTitleSeconds, which leaves every pause as it is.
double text_pause_from(const char* value);
void main_loop(Program& p);  // never returns; ends by ProgramExit

// Menu labels and keys, the soft-key line shown, the screen cleared.
void menu_setup(Program& p);
// Draws the SELECT JOB screen once per return to the menu.
void menu_screen(Program& p);
// Fills the screen table with the entries of every screen.
void install_screens(Program& p);

}  // namespace tempbus
