#pragma once
// Pieces of the bar-graph view that depend on nothing but their inputs.
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"

namespace tempbus {

// Control deviation in rows of ten units: (X - W) x 0.1, rounded half away from
// zero, with 0.1 held as the single-precision number just above it. A channel
// without parameter set (G4 0 or less) shows none.
int bar_deviation(int16_t x, int16_t w, int16_t g4);

// The cell of the bar at `level` (-6..6; 0 is the zero line) for deviation d.
struct BarCell {
  uint8_t glyph;
  Colour fg;
};
BarCell bar_cell(int d, int level);

// "SER " for a sensor or cold-junction error, else "ALH " / "ALL " for the high
// and low alarm, else four blanks.
std::string_view bar_status_word(int16_t e3, int16_t e4);

// The clock's "mm-dd-yyyy" as shown: day.month.year in German, unchanged in English.
std::string bar_date(const std::string& mm_dd_yyyy, bool english);

}  // namespace tempbus
