#pragma once
// The operator's terminal through ncursesw: the cell model goes out as
// changed cells only, in 16 foreground on 8 background colours (bright as
// bold where the terminal has 8), code page 437 as Unicode glyphs (line and
// block fallbacks where the locale is not UTF-8). The keyboard is read raw
// from standard input and decoded here, so F-keys and cursor keys work the
// same across xterm, tmux/screen, rxvt and the Linux console.
//
// The terminal is put back on every way out: destruction, exit(), a
// terminating signal (which ends the program at its next keyboard check) and
// a crash.
#include <array>
#include <string>
#include <vector>

#include "platform/key_decoder.h"
#include "platform/terminal.h"

namespace tempbus {

class NcursesTerminal : public Terminal {
 public:
  // Throws OperationError when standard input or output is not a terminal,
  // or the terminal type is unknown.
  NcursesTerminal();
  ~NcursesTerminal() override;
  NcursesTerminal(const NcursesTerminal&) = delete;
  NcursesTerminal& operator=(const NcursesTerminal&) = delete;

  void present(const ScreenCells& cells, int cursor_row, int cursor_col) override;
  // Both throw ProgramExit once a terminating signal was seen.
  std::vector<KeyPress> take_keys() override;
  WaitSource* keyboard() override { return &keyboard_; }
  std::optional<double> input_time_left() override;
  void wait_for_input(double seconds, EventLoop& loop) override;
  bool watches_line() const override { return true; }

  // Puts the terminal back as it was found; safe to call more than once.
  void shut_down();

 private:
  void build_glyphs();
  void build_colours();
  void pump();           // signals, resize, waiting bytes, the Esc delay
  void read_input();
  void take_unless_hidden(const std::vector<KeyPress>& keys);
  void on_resize();
  bool fits() const;
  void show_notice();
  void draw_cell(int row, int col, const Cell& cell);
  void place_cursor();

  void* screen_ = nullptr;  // the ncurses SCREEN
  bool active_ = false;

  KeyDecoder decoder_;
  double last_tick_ = 0;  // steady seconds of the decoder's last feed or time-out
  std::vector<KeyPress> keys_;

  ScreenCells model_{};    // the latest cell model handed over
  ScreenCells shown_{};    // what the terminal shows, when shown_valid_
  bool have_model_ = false;
  bool shown_valid_ = false;
  bool notice_shown_ = false;
  int cursor_row_ = 1;
  int cursor_col_ = 1;
  int placed_row_ = 0;  // where the terminal's cursor stands, 0 when unknown
  int placed_col_ = 0;

  // Per code page 437 byte: a wide character to show, or (when 0) a narrow
  // curses character (line drawing or ASCII stand-in).
  std::array<wchar_t, 256> wide_{};
  std::array<unsigned long, 256> narrow_{};
  // Standard input in the console's loop: its bytes end the wait, and the
  // next take_keys reads and decodes them.
  struct Keyboard : WaitSource {
    int fd() const override;
    bool wants_write() const override { return false; }
    void on_ready(bool, bool) override {}
    void service() override {}
    double next_due() const override { return kNever; }
  } keyboard_;
  int colour_mode_ = 0;      // 16, 8 or 0 (monochrome)
  int pair_offset_ = 1;      // 0 when the terminal has no spare pair for pair 0
};

}  // namespace tempbus
