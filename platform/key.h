#pragma once
#include <cstdint>

namespace tempbus {

// Keys that have no character of their own.
enum class SpecialKey : uint8_t {
  None,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10,
  Up, Down, Left, Right,
};

// One keystroke as the terminal delivers it: a code page 437 character, or a
// special key (then `ch` is 0).
struct KeyPress {
  uint8_t ch = 0;
  SpecialKey special = SpecialKey::None;

  static constexpr KeyPress character(uint8_t c) { return KeyPress{c, SpecialKey::None}; }
  static constexpr KeyPress key(SpecialKey k) { return KeyPress{0, k}; }
  constexpr bool is_special() const { return special != SpecialKey::None; }
  friend constexpr bool operator==(const KeyPress&, const KeyPress&) = default;
};

inline constexpr SpecialKey function_key(int n) {  // 1..10
  return static_cast<SpecialKey>(static_cast<int>(SpecialKey::F1) + n - 1);
}

}  // namespace tempbus
