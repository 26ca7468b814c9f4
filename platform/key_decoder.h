#pragma once
// Turns the bytes a terminal sends for the keyboard into keystrokes. It does
// no I/O and reads no clock: the terminal feeds it what it read and tells it
// how long the input has been quiet, so every case is a plain unit test.
//
// Understood: UTF-8 text (as code page 437; characters the code page cannot
// hold are dropped), Enter as CR or LF, Backspace as DEL or BS, the cursor
// keys and F1..F10 as xterm, tmux/screen, rxvt and the Linux console send
// them (modifiers tolerated), and Esc followed by 1..9, 0 as F1..F10 for
// terminals that keep the function keys for themselves. A lone Esc becomes
// character 27 once the input has been quiet for kEscDelay. Any other CSI or
// SS3 sequence (a terminal's reply to a query, a key with many modifiers) is
// consumed up to its final byte, however long and however split, and gives
// no keystroke. A pasted picture of a control code (♪, ◘, ←) is no control
// key: it is dropped.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key.h"

namespace tempbus {

class KeyDecoder {
 public:
  static constexpr double kEscDelay = 0.035;  // seconds

  // Bytes as they arrived; returns the keystrokes they complete.
  std::vector<KeyPress> feed(std::string_view bytes);
  // The input has been quiet for another `elapsed` seconds; a sequence still
  // incomplete when the quiet time reaches kEscDelay is resolved.
  std::vector<KeyPress> timeout(double elapsed);
  // Seconds of quiet still needed to resolve held bytes; nothing if none held.
  std::optional<double> time_left() const;

 private:
  enum class Parse { Done, NeedMore };
  Parse decode_one(std::vector<KeyPress>& out, bool flush);
  void decode_all(std::vector<KeyPress>& out, bool flush);

  // A sequence too long to hold is skipped up to its final byte.
  enum class Skip { None, Csi, Ss3 };
  bool skip_one();

  std::string held_;  // bytes not yet decoded
  Skip skip_ = Skip::None;
  double quiet_ = 0;  // seconds since the last byte
};

}  // namespace tempbus
