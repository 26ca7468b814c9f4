/*
 * Turns a channel's report and the line's status into Modbus register values, and turns register
 * addresses and refused sets into channels, columns and exception codes. No function here keeps
 * state, so each result depends on the arguments and the constant tables alone. The value
 * write_shown picks is what channel_registers puts into input register +5, while float_registers
 * builds the second block from the same report and passes each figure through float_words.
 */
#include "modbus/register_map.h"

#include <modbus/modbus.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tempbus {

WriteShown write_shown(const ChannelReport& r, bool refused_here, bool abandoned_here) {
  if (refused_here) return WriteShown::refused;
  if (abandoned_here) return WriteShown::abandoned;
  // The mark is tested before last_write, so a new edit reads as pending even when the write
  // before it ended verified.
  if (r.mark == kMarkWrite) return WriteShown::pending;
  switch (r.last_write) {
    case WriteResult::None: return WriteShown::none;
    case WriteResult::Pending: return WriteShown::pending;
    case WriteResult::Verified: return WriteShown::verified;
    case WriteResult::NotVerified: return WriteShown::not_verified;
  }
  return WriteShown::none;
}

ChannelRegisters channel_registers(const ChannelReport& r, WriteShown write) {
  ChannelRegisters g;
  if (!r.publish) {
    // Off the network: nothing of the channel, and a quality that says so.
    g.input[3] = kQualityNone;
    g.input[4] = kAgeNeverRead;
    return g;
  }
  // Negative values travel as two's complement: -5 becomes 65531, and a client has to read the
  // register as signed.
  const auto word = [](int16_t v) { return static_cast<uint16_t>(v); };
  if (r.has_values) {
    g.input[0] = word(r.x);
    g.input[1] = word(r.y);
    g.input[2] = word(r.status);
  }
  g.input[3] = static_cast<uint16_t>(r.quality);
  if (r.values_age) {
    const double whole = std::floor(*r.values_age);
    // The age stops at 65534, because 65535 means never read: an age of 70000.5 gives 65534. The
    // comparison is made on the double, since converting a number too large for 16 bits would be
    // undefined.
    g.input[4] = whole >= kAgeNeverRead ? kAgeNeverRead - 1 : static_cast<uint16_t>(whole);
  } else {
    g.input[4] = kAgeNeverRead;
  }
  g.input[5] = static_cast<uint16_t>(write);
  if (r.has_params) {
    g.holding[0] = word(r.w);
    g.holding[1] = word(r.l_minus);
    g.holding[2] = word(r.l_plus);
  }
  if (r.has_values) {
    g.discrete[0] = r.alarm_low ? 1 : 0;
    g.discrete[1] = r.alarm_high ? 1 : 0;
    g.discrete[2] = r.sensor_error ? 1 : 0;
  }
  g.discrete[3] = r.available ? 1 : 0;
  return g;
}

// For 0.1, whose bits are 0x3DCCCCCD, abcd gives 3DCC CCCD, cdab CCCD 3DCC, badc CC3D CDCC and
// dcba CDCC CC3D.
std::array<uint16_t, 2> float_words(float v, FloatOrder order) {
  const auto bits = std::bit_cast<uint32_t>(v);
  const auto high = static_cast<uint16_t>(bits >> 16);  // bytes A, B
  const auto low = static_cast<uint16_t>(bits);         // bytes C, D
  const auto swapped = [](uint16_t w) { return static_cast<uint16_t>(w << 8 | w >> 8); };
  switch (order) {
    case FloatOrder::abcd: return {high, low};
    case FloatOrder::cdab: return {low, high};
    case FloatOrder::badc: return {swapped(high), swapped(low)};
    case FloatOrder::dcba: return {swapped(low), swapped(high)};
  }
  return {high, low};
}

std::array<uint16_t, kRegisterBlock> float_registers(const ChannelReport& r, FloatOrder order) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  const bool values = r.publish && r.has_values;
  const bool params = r.publish && r.has_params;
  // X has a test of its own: measured_x() can be empty while has_values is set, and Y is then
  // still shown.
  const std::optional<int16_t> x = r.publish ? r.measured_x() : std::nullopt;
  const float figures[] = {
      x ? static_cast<float>(r.scaled(*x)) : nan,
      params ? static_cast<float>(r.scaled(r.w)) : nan,
      values ? static_cast<float>(r.y) : nan,
      params ? static_cast<float>(r.scaled(r.l_minus)) : nan,
      params ? static_cast<float>(r.scaled(r.l_plus)) : nan,
  };
  std::array<uint16_t, kRegisterBlock> g{};
  // Five figures fill registers 0 to 9; 10 to 15 stay 0, not NaN.
  for (std::size_t i = 0; i < std::size(figures); ++i) {
    const auto w = float_words(figures[i], order);
    g[2 * i] = w[0];
    g[2 * i + 1] = w[1];
  }
  return g;
}

std::array<uint16_t, kGatewayRegisters> gateway_registers(LinkStatus line, const char* version) {
  std::array<uint16_t, kGatewayRegisters> g{};
  g[0] = line == LinkStatus::ok ? 0 : line == LinkStatus::lost ? 1 : 2;
  // "1.2.3": each part as a number, a missing part 0.
  const char* p = version;
  for (std::size_t i = 1; i < g.size() && p != nullptr && *p != '\0'; ++i) {
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    // An empty or non-numeric part ends the parse, and the parts after it stay 0.
    if (end == p) break;
    g[i] = static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
    // Only a dot leads on to another part: "2.10-rc" gives 2, 10, 0.
    p = *end == '.' ? end + 1 : nullptr;
  }
  return g;
}

bool input_range_mapped(int first, int count) {
  if (count < 1 || first < 0) return false;
  // The end is exclusive: 510 with count 2 ends at 512 and is mapped, with count 4 it runs into
  // the gap and is not.
  const long end = static_cast<long>(first) + count;
  if (end <= kChannelAddresses) return true;
  if (first >= kGatewayRegister && end <= kGatewayRegister + kGatewayRegisters) return true;
  return first >= kFloatRegister && end <= kInputRegisters;
}

std::optional<HoldingTarget> holding_target(int address) {
  if (address < 0 || address >= kChannelAddresses) return std::nullopt;
  const int offset = address % kRegisterBlock;
  if (offset >= static_cast<int>(std::size(kSetCodes))) return std::nullopt;
  // Address 33 is offset 1 of channel 3. The order of kSetCodes has to match the holding registers
  // channel_registers fills, or a write would change another parameter than the one read at that
  // address.
  return HoldingTarget{address / kRegisterBlock + 1, kSetCodes[offset].column};
}

uint8_t exception_for(SetRefusal why) {
  switch (why) {
    // 0 is no exception code but means that nothing was refused.
    case SetRefusal::none: return 0;
    case SetRefusal::unknown_channel:
    case SetRefusal::unknown_code: return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    case SetRefusal::out_of_limits: return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    // Nothing to change yet: the gateway cannot do it now, the address is sound.
    case SetRefusal::no_parameter_set: return MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
    // Off the network: the channel's registers are not served, so neither is a write.
    case SetRefusal::not_published: return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    case SetRefusal::not_allowed: return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    case SetRefusal::malformed: return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
  }
  return MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
}

}  // namespace tempbus
