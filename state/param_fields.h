#pragma once
// How the parameter view reads its fields from `par` and writes them back: the
// bit fields of the K codes, the decoding of the page-1 state lines, the page-2
// switch lines, and the limits of a typed number.
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/errors.h"
#include "platform/numbers.h"
#include "state/state.h"

namespace tempbus {

// Bit n of a cell, taken in its 16-bit two's-complement form.
constexpr bool bit(int16_t v, int n) { return ((static_cast<uint16_t>(v) >> n) & 1u) != 0; }

// The cell with bit n set to `on`; every other bit stays.
constexpr int16_t with_bit(int16_t v, int n, bool on) {
  auto u = static_cast<uint16_t>(v);
  auto m = static_cast<uint16_t>(1u << n);
  return static_cast<int16_t>(on ? (u | m) : (u & ~m));
}

// Page-1 lines and screen rows.
inline constexpr int kFirstRow = 6;        // screen row of page line 1
inline constexpr int kLineK2 = 12;         // state lines 12..15: K2, K6, K5, K3
inline constexpr int kLineK6 = 13;
inline constexpr int kLineK5 = 14;
inline constexpr int kLineK3 = 15;
inline constexpr int kLineMark = 17;       // status mark, shown only
inline constexpr int kLastNumberLine = 10; // lines 1..10 take typed numbers

// The four channel columns of the cursor.
inline constexpr int kFirstFieldCol = 39;
inline constexpr int kLastFieldCol = 69;

// One switch line of page 2: one bit of one K code and the base of its pair of
// words (base + 0 for a clear bit, base + 1 for a set one).
struct SwitchRow {
  int column;
  int bit;
  int base;
};

// Page-2 lines 1..5 on rows 6..10 (index 0 unused).
inline constexpr SwitchRow kSwitchRows[6] = {
    {0, 0, 0},
    {kColK0, 0, 20},  // autotune: enable / disable
    {kColK0, 1, 1},   // protocol line: on / off
    {kColK5, 1, 2},   // setpoint exchange: off / on
    {kColK5, 0, 22},  // alarm delay: short / long
    {kColK7, 3, 24},  // temperature unit: °C / °F
};
inline constexpr int kSwitchLines = 5;

inline const SwitchRow& switch_row(int s) {
  if (s < 1 || s > kSwitchLines) throw OperationError("no such switch line");
  return kSwitchRows[s];
}

inline const PageRow& page_row(const State& st, int k) {
  if (k < 1 || k > 18) throw OperationError("no such page line");
  return st.page_rows[k];
}

inline bool is_state_line(int k) { return k >= kLineK2 && k <= kLineK3; }
inline bool is_number_line(int k) { return k >= 1 && k <= kLastNumberLine; }

// The coded value of a state line as its word counts it (state_text(base + v)).
// Number lines keep the raw value.
constexpr int16_t state_line_value(int k, int16_t v) {
  switch (k) {
    case kLineK2: {
      // Bits 2..5 do not matter; 1 and 3 both mean off.
      int16_t m = static_cast<int16_t>(static_cast<uint16_t>(v) & 3u);
      return m % 2 == 1 ? int16_t{1} : m;
    }
    case kLineK6:
    case kLineK5:
      return bit(v, 3) ? int16_t{1} : int16_t{0};
    case kLineK3:
      // The controller codes 10 and 11 are linear and lin4-20 again; 12 and up
      // are all special linearisations.
      if (v > 11) return 8;
      if (v > 9) return static_cast<int16_t>(v - 4);
      return v;
    default:
      return v;
  }
}

// The K3 code stored for a chosen word: linear, lin4-20 and special are coded
// 10, 11 and 15 by the controller.
constexpr int16_t k3_code(int16_t choice) {
  switch (choice) {
    case 6: return 10;
    case 7: return 11;
    case 8: return 15;
    default: return choice;
  }
}

// A state word; an index outside the table (a code loaded from elsewhere that
// no word stands for) reads as the empty word, so the page still draws.
inline std::string state_word(const State& st, int index) {
  if (index < 0 || index >= static_cast<int>(st.state_text.size())) return {};
  return st.state_text[index];
}

// The word of a state line for its decoded value. Below the line's first
// value (a negative K3, which only a file or the change box can put there) no
// word stands for the code, so the field shows blank rather than a word of
// another line; the blanks are as wide as a word, so the cursor still shows.
inline std::string state_line_word(const State& st, const PageRow& row, int16_t decoded) {
  if (decoded < row.min_value) return blanks(9);
  return state_word(st, row.text_base + decoded);
}

// A typed number rounded (halves to even) and held within the line's limits.
// The limits are applied before the value is made 16-bit, so a number of many
// digits stores the nearer limit instead of overflowing.
inline int16_t limited_entry(double v, const PageRow& row) {
  double r = std::isnan(v) ? row.min_value : std::nearbyint(v);
  if (r < row.min_value) r = row.min_value;
  if (r > row.max_value) r = row.max_value;
  return static_cast<int16_t>(r);
}

}  // namespace tempbus
