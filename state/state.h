#pragma once
// The core's state: the channel parameter table `par`, the text tables of the
// chosen language, the parameter view's row table, the start-up choices and
// the bus range. What only the screens keep, each screen keeps with itself
// (Program::parts).
#include <array>
#include <cstdint>
#include <string>

#include "platform/errors.h"
#include "platform/numbers.h"

namespace tempbus {

// A channel name as the table holds it: its last 8 characters, right-aligned
// in 8 (code page 437).
inline constexpr std::size_t kNameLength = 8;
inline std::string table_name(std::string_view name) { return right(blanks(kNameLength) + std::string(name), kNameLength); }

inline constexpr int kChannelRows = 35;  // channels 0..34
inline constexpr int kColumns = 81;      // columns 0..80
inline constexpr int kMaxChannels = 32;

// Columns of `par` that several subsystems name.
inline constexpr int kColAddress = 1;  // No: bus address
inline constexpr int kColUnnamed = 2;  // a six-bit code without a name
inline constexpr int kColK0 = 3;
inline constexpr int kColK2 = 5;
inline constexpr int kColK3 = 6;
inline constexpr int kColK5 = 8;
inline constexpr int kColK6 = 9;
inline constexpr int kColK7 = 10;
inline constexpr int kColK9 = 12;  // the last six-bit column
inline constexpr int kColH0 = 13;  // the first twelve-bit column
inline constexpr int kColH9 = 22;
inline constexpr int kColG0 = 23;
inline constexpr int kColG2 = 25;
inline constexpr int kColG4 = 27;  // cycle time; above 0 once the parameter set arrived
inline constexpr int kColG8 = 31;
inline constexpr int kColLMinus = 32;
inline constexpr int kColLPlus = 33;
inline constexpr int kColW = 34;   // active setpoint
inline constexpr int kColX = 35;   // process value
inline constexpr int kColE8 = 36;
inline constexpr int kColY = 37;
inline constexpr int kColE0 = 38;
inline constexpr int kColE2 = 39;  // clock
inline constexpr int kColE3 = 40;  // sensor error bits
inline constexpr int kColE4 = 41;  // switching output bits
inline constexpr int kColE5 = 42;
inline constexpr int kColE7 = 43;  // the last process value
inline constexpr int kColMark = 79;  // status mark

// Status marks (column 79).
inline constexpr int16_t kMarkNone = 0;      // never read, or reset
inline constexpr int16_t kMarkRead = 'D';    // 68: parameter set read
inline constexpr int16_t kMarkWrite = 'A';   // 65: changed here, to be written
inline constexpr int16_t kMarkVerify = '?';  // 63: written, read-back pending

// The parameter table, addressed as par(channel, column). Access outside the
// table is an operation error, never a stray write.
struct ParTable {
  std::array<std::array<int16_t, kColumns>, kChannelRows> cells{};

  int16_t& operator()(int ch, int col) {
    check(ch, col);
    return cells[ch][col];
  }
  int16_t operator()(int ch, int col) const {
    check(ch, col);
    return cells[ch][col];
  }
  static void check(int ch, int col) {
    if (ch < 0 || ch >= kChannelRows || col < 0 || col >= kColumns)
      throw OperationError("parameter table index out of range");
  }
};

// A channel whose G4 is 0 or less has no received parameter set.
inline bool has_parameter_set(const ParTable& par, int ch) { return par(ch, kColG4) > 0; }

// The largest value column col (1..34) carries in a parameter frame: columns
// 1..12 travel as one six-bit character, 13..34 as a twelve-bit pair. Nothing
// below 0 travels; a value beyond reaches the controller as another number.
inline constexpr int wire_limit(int col) { return col <= kColK9 ? 63 : 4095; }
inline constexpr bool fits_wire(int col, int v) { return v >= 0 && v <= wire_limit(col); }

// First channel of the module that holds channel c, rounding down also
// below channel 1 (a request for module 0 asks the address of channel -3).
inline int module_first_of(int c) {
  const int offset = c - 1;
  const int module = offset >= 0 ? offset / 4 : -((3 - offset) / 4);
  return module * 4 + 1;
}

enum class Language { de, en };

// The serial port chosen at start-up; jobs and serve run on COM1.
enum class ComPort : int16_t { com1 = 1, com2 = 2 };
inline int port_number(ComPort port) { return port == ComPort::com2 ? 2 : 1; }
inline const char* port_name(ComPort port) { return port == ComPort::com2 ? "COM2" : "COM1"; }

// One row of the parameter view's page 1.
struct PageRow {
  int16_t param_col = 0;
  int16_t max_value = 4095;
  int16_t text_base = 1;
  int16_t min_value = 0;
};

struct State {
  ParTable par;

  std::array<std::string, kColumns> par_label;    // 30 characters where set
  std::array<std::string, kChannelRows> chan_name;  // 8 characters, right-aligned
  std::array<std::string, 29> state_text;         // 9 characters where set
  std::array<PageRow, 19> page_rows;              // rows 1..18

  // Start-up choices.
  Language language = Language::de;
  ComPort port = ComPort::com1;
  int16_t last_chan = 0;

  // The channels the link polls.
  int16_t bus_first = 0;
  int16_t bus_last = 0;
};

inline bool in_english(const State& st) { return st.language == Language::en; }

// The name a channel has until it is given one: "  zone  N", N in hex.
std::string default_channel_name(int ch);
// Fills chan_name, state_text and par_label for `language` and `last_chan`.
void fill_text_tables(State& st);
// Stores the page-1 row table of the parameter view.
void fill_page_rows(State& st);

}  // namespace tempbus
