#pragma once
// The monitoring views and the paging keys they share.
namespace tempbus {

class Program;

void line_view_pass(Program& p);
void array_view_pass(Program& p);
void bar_graph_view(Program& p);

void page_forward(Program& p);
void page_back(Program& p);
void page_sync(Program& p);
// Prints the banner (or blanks) at the cursor.
void link_error_banner(Program& p);

}  // namespace tempbus
