#pragma once
// The gateway's registers: one block of 16 addresses per channel (channel c
// at (c - 1) x 16) in each table, the gateway's own input registers at 1000,
// and a second block of input registers per channel at 2000 + (c - 1) x 16
// with its values scaled, as float32. The first blocks hold the controller's
// unscaled integers, as the console shows them; a value never read is 0
// there beside the quality no_data, and NaN among the floats. A channel that
// is not published (publish = false) reads as zeros with quality "none",
// unavailable, and NaN among the floats.
#include <array>
#include <cstdint>
#include <optional>

#include "link/channel_report.h"
#include "link/link_state.h"
#include "link/remote_set.h"
#include "modbus/modbus_options.h"
#include "state/state.h"

namespace tempbus {

inline constexpr int kRegisterBlock = 16;
inline constexpr int kChannelAddresses = kMaxChannels * kRegisterBlock;  // 0..511
inline constexpr int kGatewayRegister = 1000;  // line, major, minor, patch
inline constexpr int kGatewayRegisters = 4;
inline constexpr int kFloatRegister = 2000;  // channel c's scaled values at 2000 + (c - 1) x 16
inline constexpr int kInputRegisters = kFloatRegister + kChannelAddresses;  // the input table's size

// Input register +3 of a channel that is not published: quality "none".
inline constexpr uint16_t kQualityNone = 5;

// Input register +4 of a channel never read.
inline constexpr uint16_t kAgeNeverRead = 65535;

// Input register +5: how the last write of the channel ended.
// abandoned: a write of this face that an earlier run took and never saw
// end (the gateway stopped first); it is not written again.
enum class WriteShown : uint16_t { none = 0, pending = 1, verified = 2, not_verified = 3, refused = 4, abandoned = 5 };

// What +5 shows: a refusal this face gave, else a write of this face that an
// earlier run abandoned, else an edit waiting for the poll cycle ("A") or a
// write awaiting its read-back (pending), else the link's last result. The
// first two hold until this face's next write to the channel.
WriteShown write_shown(const ChannelReport& r, bool refused_here, bool abandoned_here = false);

struct ChannelRegisters {
  std::array<uint16_t, kRegisterBlock> input{};    // +0 X, +1 Y, +2 status, +3 quality, +4 age, +5 write
  std::array<uint16_t, kRegisterBlock> holding{};  // +0 W, +1 L-, +2 L+
  std::array<uint8_t, kRegisterBlock> discrete{};  // +0 alarm low, +1 alarm high, +2 sensor error, +3 available
};
ChannelRegisters channel_registers(const ChannelReport& r, WriteShown write);

// The float block of a channel: +0 X, +2 W, +4 Y, +6 L-, +8 L+, two registers
// each in `order`; X, W, L- and L+ scaled as the MQTT state publishes them, Y
// as it is (the output). NaN for a value never read, X of a failed sensor and
// every value of a channel not published.
std::array<uint16_t, kRegisterBlock> float_registers(const ChannelReport& r, FloatOrder order);
// One float32 in two registers, in `order`.
std::array<uint16_t, 2> float_words(float v, FloatOrder order);

// Input registers 1000..1003: the line (0 up, 1 lost, 2 silent) and the version.
std::array<uint16_t, kGatewayRegisters> gateway_registers(LinkStatus line, const char* version);

// Whether input registers [first, first + count) lie inside the map: the
// channel blocks, the gateway's registers or the float blocks, never across
// a gap between them.
bool input_range_mapped(int first, int count);

// The channel and `par` column a holding register sets; empty for an address
// outside the channel blocks or not one of W, L-, L+.
struct HoldingTarget {
  int channel = 0;
  int column = 0;
};
std::optional<HoldingTarget> holding_target(int address);

// The Modbus exception code a refused set is answered with.
uint8_t exception_for(SetRefusal why);

}  // namespace tempbus
