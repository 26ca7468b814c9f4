#pragma once
// How the Modbus-TCP server of the gateway runs; the command line fills it
// (--modbus, --modbus-unit, --modbus-write), and so may a configuration file.
#include "platform/listen_address.h"

namespace tempbus {

// The unit ids a server may answer as, for the option and the file alike.
inline constexpr int kModbusUnitFirst = 1;
inline constexpr int kModbusUnitLast = 255;

struct ModbusOptions {
  ListenAddress listen{"127.0.0.1", 502};
  int unit = 1;                 // the unit id answered; others get exception 11
  bool write = false;           // holding-register writes taken; otherwise exception 1
  double idle_timeout = 60;     // a client that sends no frame for this long is dropped
  double frame_timeout = 2;     // a frame begun and not finished by then drops its client
  int max_clients = 32;         // more are turned away at once
  bool operator==(const ModbusOptions&) const = default;
};

}  // namespace tempbus
