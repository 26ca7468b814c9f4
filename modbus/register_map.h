#pragma once
// The gateway's registers: one block of 16 addresses per channel (channel c
// at (c - 1) x 16) in each table, and the gateway's own input registers at
// 1000. Values are the controller's unscaled integers, as the console shows
// them; a value never read is 0 beside the quality no_data.
#include <array>
#include <cstdint>
#include <optional>

#include "link/channel_report.h"
#include "link/link_state.h"
#include "link/remote_set.h"
#include "state/state.h"

namespace tempbus {

inline constexpr int kRegisterBlock = 16;
inline constexpr int kChannelAddresses = kMaxChannels * kRegisterBlock;  // 0..511
inline constexpr int kGatewayRegister = 1000;  // line, major, minor, patch
inline constexpr int kGatewayRegisters = 4;

// Input register +4 of a channel never read.
inline constexpr uint16_t kAgeNeverRead = 65535;

// Input register +5: how the last write of the channel ended.
enum class WriteShown : uint16_t { none = 0, pending = 1, verified = 2, not_verified = 3, refused = 4 };

// What +5 shows: a refusal this face gave, else an edit waiting for the poll
// cycle ("A") or a write awaiting its read-back (pending), else the link's
// last result.
WriteShown write_shown(const ChannelReport& r, bool refused_here);

struct ChannelRegisters {
  std::array<uint16_t, kRegisterBlock> input{};    // +0 X, +1 Y, +2 status, +3 quality, +4 age, +5 write
  std::array<uint16_t, kRegisterBlock> holding{};  // +0 W, +1 L-, +2 L+
  std::array<uint8_t, kRegisterBlock> discrete{};  // +0 alarm low, +1 alarm high, +2 sensor error, +3 available
};
ChannelRegisters channel_registers(const ChannelReport& r, WriteShown write);

// Input registers 1000..1003: the line (0 up, 1 lost, 2 silent) and the version.
std::array<uint16_t, kGatewayRegisters> gateway_registers(LinkStatus line, const char* version);

// Whether input registers [first, first + count) lie inside the map: the
// channel blocks or the gateway's registers, never across the gap between.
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
