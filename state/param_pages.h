#pragma once
// The words and bits of the parameter view's second page as data: the
// switch lines' labels in both languages and the status rows (the outputs,
// the alarms, the sensor) with the bit each reads and its pair of words.
// The console's view draws them, the web face's parameter document decodes
// them: both read them here.
#include <string_view>

#include "platform/cp437.h"
#include "state/param_fields.h"
#include "state/status_bits.h"

namespace tempbus {

struct PageWords {
  std::string_view german;
  std::string_view english;
};

// The labels of page 2's switch lines 1..5 (kSwitchRows), code page 437.
inline constexpr PageWords kSwitchLabels[kSwitchLines] = {
    {"Optimierung             K0"_cp, "autotune                K0"_cp},
    {"Protokollzeile          K0 "_cp, "protocoll line          K0"_cp},
    {"Sollwert Tausch         K5"_cp, "setpoint exchange       K5"_cp},
    {"Grenzkontakt Delay      K5"_cp, "alarm delay             K5"_cp},
    {"Regelgrösse"_cp, "process value"_cp},
};

// Outputs I and II read on / off, alarms and sensor normal / ERROR: the
// screen row, the column and bit read, and the word of a clear bit (the set
// bit's is the next).
struct StatusRow {
  int row;
  int column;
  int bit;
  int clear_word;
};
inline constexpr StatusRow kStatusRows[] = {
    {16, kColE4, kE4OutputOneBit, 2}, {17, kColE4, kE4OutputTwoBit, 2}, {18, kColE4, kE4LowAlarmBit, 18},
    {19, kColE4, kE4HighAlarmBit, 18}, {21, kColE3, kE3SensorBit, 18},
};

// The words of the cold junction (measured once per module, by its fourth
// channel): normal and ERROR.
inline constexpr int kColdJunctionWord = 18;

}  // namespace tempbus
