#pragma once
// Start-up, the main loop and the menu, as other subsystems call them.
#include <string>

namespace tempbus {

class Program;

struct RunResult {
  int exit_code = 0;
  std::string message;  // for stderr, after the terminal is restored
};

// How long the title screen stands at start.
inline constexpr double kTitleSeconds = 5;

// Start-up dialogue, then the main loop until F10 or a terminating signal.
// Only tests give the title a shorter time (see title_seconds_from).
RunResult run_program(Program& p, double title_seconds = kTitleSeconds);

void startup(Program& p, double title_seconds = kTitleSeconds);  // title, language, port and channels, state, port

// The title's time as the test hook TEMPBUS_TITLE_SECONDS gives it (the
// variable's value, or null when it is not set): a number of seconds from 0
// to kTitleSeconds; anything else, or no value, is kTitleSeconds.
double title_seconds_from(const char* value);
void main_loop(Program& p);  // never returns; ends by ProgramExit

// Menu labels and keys, the soft-key line shown, the screen cleared.
void menu_setup(Program& p);
// Draws the SELECT JOB screen once per return to the menu.
void menu_screen(Program& p);
// Fills the screen table with the entries of every screen.
void install_screens(Program& p);

}  // namespace tempbus
