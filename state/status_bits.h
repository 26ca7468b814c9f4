#pragma once
// What the sensor error bits (E3) and switching output bits (E4) of a channel
// report: the bar graph's status word and the plant network's channel state
// read them the same way.
#include <cstdint>

namespace tempbus {

inline bool sensor_error(int16_t e3) { return (e3 & 0x8) != 0; }         // bit 3
inline bool cold_junction_error(int16_t e3) { return (e3 & 0x1) != 0; }  // bit 0
inline bool high_alarm(int16_t e4) { return (e4 & 0x4) != 0; }          // bit 2
inline bool low_alarm(int16_t e4) { return (e4 & 0x8) != 0; }           // bit 3

}  // namespace tempbus
