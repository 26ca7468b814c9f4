#pragma once
// Value formats of the array view's process-value rows.
#include <cstdint>
#include <string>

namespace tempbus {

// Four decimal digits with leading zeros, without the sign, cut to the last four.
std::string decimal4(int16_t v);
// Four upper-case hexadecimal digits of the value taken as unsigned 16-bit.
std::string hex4(int16_t v);
// The status mark's character code as a number (" 68", " 0"), in four columns.
std::string status_mark_text(int16_t mark);

}  // namespace tempbus
