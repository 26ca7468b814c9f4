#pragma once
// Parameter files: F7 saves every channel after a bus scan, F6 loads.
namespace tempbus {

class Program;

void save_parameter_file(Program& p);
void load_parameter_file(Program& p);
// The bus scan with its progress on the screen.
void bus_scan_screen(Program& p);

}  // namespace tempbus
