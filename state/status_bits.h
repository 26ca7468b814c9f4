#pragma once
// What the sensor error bits (E3) and switching output bits (E4) of a channel
// report. The parameter view shows each bit as a word, the bar graph's status
// word and the channel report read the same bits: every reader names them here.
#include <cstdint>

namespace tempbus {

// Bit numbers within E3 and E4.
inline constexpr int kE3ColdJunctionBit = 0;
inline constexpr int kE3SensorBit = 3;
inline constexpr int kE4OutputTwoBit = 0;
inline constexpr int kE4OutputOneBit = 1;
inline constexpr int kE4HighAlarmBit = 2;
inline constexpr int kE4LowAlarmBit = 3;

constexpr bool status_bit(int16_t v, int n) { return ((static_cast<uint16_t>(v) >> n) & 1u) != 0; }

inline bool sensor_error(int16_t e3) { return status_bit(e3, kE3SensorBit); }
inline bool cold_junction_error(int16_t e3) { return status_bit(e3, kE3ColdJunctionBit); }
inline bool high_alarm(int16_t e4) { return status_bit(e4, kE4HighAlarmBit); }
inline bool low_alarm(int16_t e4) { return status_bit(e4, kE4LowAlarmBit); }

}  // namespace tempbus
