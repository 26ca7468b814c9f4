#pragma once
// The Modbus-TCP server as a face of the gateway: its section [modbus], its
// options (--modbus, --modbus-unit, --modbus-write), what a reload may change
// (the write switch and the float order). The server made from them is in the
// face's module (modbus/modbus_module.h).

#include "config/face.h"
#include "modbus/modbus_options.h"

namespace tempbus {

extern const FaceDescriptor kModbusFace;

// The server's settings among the faces', or null when it is not asked for.
const ModbusOptions* modbus_options(const FaceSettings& faces);

}  // namespace tempbus
