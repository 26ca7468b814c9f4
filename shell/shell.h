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
// `longest_pause` cuts each pause of the start-up to at most that many
// seconds; only tests shorten them (see startup_pause_from).
RunResult run_program(Program& p, double longest_pause = kTitleSeconds);

void startup(Program& p, double longest_pause = kTitleSeconds);  // title, language, port and channels, state, port

// The longest pause of the start-up as the test hook TEMPBUS_STARTUP_PAUSE
// gives it (the variable's value, or null when it is not set): a number of
// seconds from 0 to kTitleSeconds; anything else, or no value, is
// kTitleSeconds, which leaves every pause as it is.
double startup_pause_from(const char* value);
void main_loop(Program& p);  // never returns; ends by ProgramExit

// Menu labels and keys, the soft-key line shown, the screen cleared.
void menu_setup(Program& p);
// Draws the SELECT JOB screen once per return to the menu.
void menu_screen(Program& p);
// Fills the screen table with the entries of every screen.
void install_screens(Program& p);

}  // namespace tempbus
