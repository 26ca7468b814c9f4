#include "paramview/paramview.h"
#include "shell/program.h"

namespace tempbus {

// Placeholders until the parameter view lands.
void param_view(Program&) {}
void module_configuration(Program&) {}

}  // namespace tempbus
