#include "shell/program.h"
#include "views/views.h"

namespace tempbus {

// Placeholders until the monitoring views land.
void line_view_pass(Program&) {}
void array_view_pass(Program&) {}
void bar_graph_view(Program&) {}
void page_forward(Program&) {}
void page_back(Program&) {}
void page_sync(Program&) {}
void link_error_banner(Program&) {}

}  // namespace tempbus
