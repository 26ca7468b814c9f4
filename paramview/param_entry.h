#pragma once
// The operations the parameter view, its key actions and the module
// configuration share.
#include <string_view>

namespace tempbus {

class Program;

// First channel of the module the views' window `views(p).first` lies in.
int module_first(Program& p);

// --- parameter view page ------------------------------------------------------
// Header and the current page for the module of `views(p).first`; the cursor
// state stays as it is.
void draw_page(Program& p);

// --- cursor field and value entry ---------------------------------------------
void compute_field_text(Program& p);
void highlight_field(Program& p);
void draw_field_normal(Program& p);
void empty_entry(Program& p);

// Cursor keys; with the page at `configuration` up and down move the configuration's cursor.
void move_up(Program& p);
void move_down(Program& p);
void move_left(Program& p);
void move_right(Program& p);
// F5.
void page_switch(Program& p);
// A polled key of the parameter view: character 0 and a scan code, Enter, or
// any other (typed) key.
void two_byte_key(Program& p, char scan);
void typed_key(Program& p, char key);
void store_entry(Program& p);

// --- module configuration -----------------------------------------------------
void highlight_name(Program& p);
void draw_name_normal(Program& p);
void name_move_up(Program& p);
void name_move_down(Program& p);

}  // namespace tempbus
