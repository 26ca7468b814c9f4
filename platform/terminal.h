#pragma once
#include <array>
#include <cstdint>
#include <optional>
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
  // The keyboard as a source of the console's loop (its descriptor becomes
  // readable when keys come; take_keys reads them), or null for a terminal
  // whose wait ends on its keys by itself.
  virtual WaitSource* keyboard() { return nullptr; }
  // Seconds until bytes held for a key sequence (a lone Esc) are taken as
  // they stand; nothing when none are held. The console puts it on its
  // loop's timer heap.
  virtual std::optional<double> input_time_left() { return std::nullopt; }
  // The console's one wait: sleeps on every source `loop` watches (the
  // keyboard among them), the signals, and at most `seconds`; readiness is
  // handed to each source. It returns at once when a keystroke is waiting.
  virtual void wait_for_input(double seconds, EventLoop& loop) = 0;
  // True when the wait ends as a watched descriptor becomes readable (the
  // line's while a reply is awaited), rather than at its time alone.
  virtual bool watches_line() const { return false; }
};

}  // namespace tempbus
