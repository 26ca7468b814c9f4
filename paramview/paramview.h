#pragma once
// The decoded parameter view and the module configuration.
namespace tempbus {

class Program;

// Runs the parameter view's own loop until F9 ends it.
void param_view(Program& p);
// F8: the modal naming screen; returns on the menu.
void module_configuration(Program& p);

}  // namespace tempbus
