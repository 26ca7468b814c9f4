#include "files/files.h"
#include "shell/program.h"

namespace tempbus {

// Placeholders until the parameter files land.
void save_parameter_file(Program&) {}
void load_parameter_file(Program&) {}

}  // namespace tempbus
