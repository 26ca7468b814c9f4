#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "platform/key.h"
#include "platform/wait_source.h"

namespace tempbus {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;

// One character cell: a code page 437 glyph, a foreground colour 0..15 and a
// background colour 0..7, in the PC's colour numbering.
struct Cell {
  uint8_t glyph = ' ';
  uint8_t fg = 7;
  uint8_t bg = 0;
  friend constexpr bool operator==(const Cell&, const Cell&) = default;
};

using ScreenCells = std::array<std::array<Cell, kScreenCols>, kScreenRows>;

// The screen and keyboard of the operating system. The console writes only into
// its cell model and hands it here at idle points; the adapter sends only the
// cells that changed since the previous call.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // Shows the cell model; rows and columns of the cursor count from 1.
  virtual void present(const ScreenCells& cells, int cursor_row, int cursor_col) = 0;
  // Every keystroke waiting now, oldest first; never blocks. Keystrokes that
  // arrive while the terminal is too small for the screen (a notice is shown
  // instead) are dropped: nothing may act on keys typed blind.
  virtual std::vector<KeyPress> take_keys() = 0;
  // Sleeps until a keystroke is waiting or `seconds` have passed.
  virtual void wait_for_input(double seconds) = 0;
  // The same, and also until a socket of `also` is ready; readiness is
  // handed to its source. A terminal without sockets of its own just waits.
  virtual void wait_for_input(double seconds, EventLoop& also) {
    (void)also;
    wait_for_input(seconds);
  }
  // The line's descriptor that the waits also end on while it is readable
  // (a reply awaited), or -1. A terminal without descriptors ignores it.
  virtual void watch_line(int fd) { (void)fd; }
  virtual bool watches_line() const { return false; }
};

}  // namespace tempbus
