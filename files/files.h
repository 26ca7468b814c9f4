#pragma once
// Parameter files: F7 saves every channel after a bus scan, F6 loads.
#include "link/link.h"
#include "program/navigation.h"

namespace tempbus {

class Program;

// The two dialogues as screens with their own pacing, each with its own
// state: the entry asks the first question; a pass reads one key of an
// answer, or moves the bus scan on one step, or saves or loads one channel;
// the last one ends on the menu. The screens keep the keys while they run.
ScreenEntry file_save_screen();
ScreenEntry file_load_screen();

// The bus scan with its progress on the screen: the title, then one step a
// call, true once the scan has ended; or all of it in one call.
void bus_scan_screen_start(Program& p);
bool bus_scan_screen_step(Program& p, BusScan& scan);
void bus_scan_screen(Program& p);

}  // namespace tempbus
