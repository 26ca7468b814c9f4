#pragma once
// Start-up, the main loop and the menu, as other subsystems call them.
#include <string>

namespace tempbus {

class Program;

struct RunResult {
  int exit_code = 0;
  std::string message;  // for stderr, after the terminal is restored
};

// Start-up dialogue, then the main loop until F10 or a terminating signal.
RunResult run_program(Program& p);

void startup(Program& p);    // title, language, port and channels, state, port
void main_loop(Program& p);  // never returns; ends by ProgramExit

// Menu labels and keys, the soft-key line shown, the screen cleared.
void menu_setup(Program& p);
// Draws the SELECT JOB screen once per return to the menu.
void menu_screen(Program& p);
// Fills the screen table with the entries of every screen.
void install_screens(Program& p);

}  // namespace tempbus
