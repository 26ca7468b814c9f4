#pragma once
// How the Modbus-TCP server of the gateway runs; the command line fills it
// (--modbus, --modbus-unit, --modbus-write), and so may a configuration file.
#include <optional>
#include <string_view>

#include "platform/listen_address.h"

namespace tempbus {

// The unit ids a server may answer as, for the option and the file alike.
inline constexpr int kModbusUnitFirst = 1;
inline constexpr int kModbusUnitLast = 255;

// The order of the four bytes of a float32 value in its two registers, A the
// byte that holds the sign: "abcd" sends the high word first, each word
// high byte first (the protocol's own order, most SCADA systems' default);
// "cdab" swaps the words, "badc" the bytes of each word, "dcba" both.
enum class FloatOrder { abcd, cdab, badc, dcba };
inline constexpr std::string_view kFloatOrderNames[] = {"abcd", "cdab", "badc", "dcba"};
inline std::string_view float_order_name(FloatOrder o) { return kFloatOrderNames[static_cast<int>(o)]; }
inline std::optional<FloatOrder> float_order_named(std::string_view name) {
  for (int i = 0; i < 4; ++i)
    if (kFloatOrderNames[i] == name) return static_cast<FloatOrder>(i);
  return std::nullopt;
}

struct ModbusOptions {
  ListenAddress listen{"127.0.0.1", 502};
  int unit = 1;                 // the unit id answered; others get exception 11
  bool write = false;           // holding-register writes taken; otherwise exception 1
  bool write_from_file = false; // `write` is the file's ([modbus] write): a refusal names that switch
  FloatOrder float_order = FloatOrder::abcd;  // of the scaled values' block
  double idle_timeout = 60;     // a client that has no frame answered for this long is dropped
  double frame_timeout = 2;     // a frame begun and not finished by then drops its client
  int max_clients = 32;         // at the limit the longest-idle client gives way to a new one
  bool operator==(const ModbusOptions&) const = default;
};

}  // namespace tempbus
