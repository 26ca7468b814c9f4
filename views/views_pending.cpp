#include "shell/program.h"
#include "views/views.h"

namespace tempbus {

// Placeholders until the monitoring views land.
void line_view_pass(Program&) {}
void array_view_pass(Program&) {}
void bar_graph_view(Program&) {}

}  // namespace tempbus
