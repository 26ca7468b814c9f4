#pragma once
// Start-up, the main loop and the menu, as other subsystems call them.
namespace tempbus {

class Program;

void startup(Program& p);    // title, language, port and channels, state, port
void main_loop(Program& p);  // never returns; ends by ProgramExit

// Menu labels and keys, the soft-key line shown, the screen cleared.
void menu_setup(Program& p);
// Draws the SELECT JOB screen once per return to the menu.
void menu_screen(Program& p);
// F9: back to the menu from any view.
void back_to_menu(Program& p);
// Binds the menu's keys (on the menu) or takes F10 away (in a view), and F9.
void arm_keys(Program& p);

}  // namespace tempbus
