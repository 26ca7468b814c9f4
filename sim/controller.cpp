#include "sim/controller.h"

#include <algorithm>
#include <cmath>

#include "link/frames.h"
#include "state/state.h"

namespace tempbus {
namespace {

constexpr double kAmbient = 22.0;    // degrees
constexpr double kFullPower = 600.0;  // degrees above ambient at full output
constexpr double kNoise = 0.3;        // standard deviation of a measurement
constexpr int kSensorOverRange = 4095;

struct FaultName {
  SimFault fault;
  const char* name;
};
constexpr FaultName kFaultNames[] = {
    {SimFault::None, "none"},       {SimFault::Absent, "absent"}, {SimFault::Silent, "silent"},
    {SimFault::Corrupt, "corrupt"}, {SimFault::Late, "late"},     {SimFault::Noisy, "noisy"},
    {SimFault::Sensor, "sensor"}, {SimFault::Deaf, "deaf"},
};

int clamp12(double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 4095); }

// Bits of the K2 controller mode: 0 controls, 1 and 3 are off, 2 only measures.
bool controlling(int k2) { return (k2 & 3) == 0; }

}  // namespace

bool parse_sim_fault(const std::string& text, SimFault& fault) {
  for (const FaultName& f : kFaultNames) {
    if (text == f.name) {
      fault = f.fault;
      return true;
    }
  }
  return false;
}

const char* sim_fault_name(SimFault fault) {
  for (const FaultName& f : kFaultNames)
    if (f.fault == fault) return f.name;
  return "?";
}

SimController::SimController(int ch, std::mt19937& rng) {
  std::uniform_int_distribution<int> setpoint(20, 40);
  std::uniform_int_distribution<int> spread(0, 3);
  const int w = setpoint(rng) * 10;  // 200..400 degrees
  params[kColAddress] = ch;
  params[kColUnnamed] = 1;
  params[kColK2] = 0;                         // control
  params[kColK3] = ch % 4 == 0 ? 4 : 2;        // RTD on every fourth loop, else type K
  params[kColK5] = ch % 3 == 0 ? 8 : 0;        // setpoint exchange on some loops
  params[kColK6] = ch % 5 == 0 ? 8 : 0;        // a few heat/cool loops
  params[kColH0] = 20 + 10 * spread(rng);     // gain
  params[kColH0 + 1] = 30;                    // H1 proportional band
  params[kColH0 + 2] = 5;                     // H2 dead band
  params[kColH0 + 3] = 12 + 4 * spread(rng);  // H3 delay time Tu
  params[kColH0 + 4] = 120 + 40 * spread(rng);  // H4 compensation time Tg
  params[kColH0 + 5] = w - 50;                // H5 setpoint for exchange
  params[kColH0 + 6] = 1;                     // H6 range factor
  params[kColG0] = 100;                       // G0 start-up limit
  params[kColG2] = 100;                       // G2 output factor
  params[kColG4] = 1 + ch % 4;                // cycle time: above 0, the set is present
  params[kColG8] = 800;                       // G8 setpoint limit high
  params[kColLMinus] = w - 30;
  params[kColLPlus] = w + 30;
  params[kColW] = w;

  time_constant_ = 60.0 + 15.0 * (ch % 6);
  std::uniform_real_distribution<double> start(-12.0, 12.0);
  temperature_ = w + start(rng);
  measured_ = temperature_;
  integral_ = std::clamp((w - kAmbient) / kFullPower, 0.0, 1.0);
  output_ = static_cast<int>(std::lround(integral_ * 1000));
}

void SimController::advance(double dt, std::mt19937& rng) {
  if (dt <= 0) return;
  const bool sensor_ok = fault != SimFault::Sensor;
  double u = 0;
  if (sensor_ok && controlling(params[kColK2])) {
    const double band = std::max(params[kColH0 + 1], 1);
    const double error = params[kColW] - measured_;
    const double reset_time = std::max(time_constant_ / 2, 1.0);
    const double trial = error / band + integral_;
    // The integral only moves while the output is not at its stops.
    if (trial > 0 && trial < 1) integral_ += error * dt / (band * reset_time);
    u = std::clamp(error / band + integral_, 0.0, 1.0);
  }
  output_ = static_cast<int>(std::lround(u * 1000));
  temperature_ += (kFullPower * u - (temperature_ - kAmbient)) * dt / time_constant_;
  std::normal_distribution<double> noise(0.0, kNoise);
  measured_ = sensor_ok ? temperature_ + noise(rng) : kSensorOverRange;
  seconds_ += dt;
  clock_count = static_cast<int>(seconds_) & 63;
}

int SimController::sensor_bits() const { return fault == SimFault::Sensor ? 8 : 0; }

int SimController::output_bits() const {
  int bits = 0;
  if (output_ > 0) bits |= 1;  // output I switching
  const int x = clamp12(measured_);
  if (x > params[kColLPlus]) bits |= 4;   // high alarm
  if (x < params[kColLMinus]) bits |= 8;  // low alarm
  return bits;
}

std::string SimController::process_block() const {
  return twelve_bit_pair(clamp12(measured_)) + twelve_bit_pair(clamp12(measured_ * 4)) +
         twelve_bit_pair(output_) + twelve_bit_pair(0) + six_bit_char(clock_count) +
         six_bit_char(sensor_bits()) + six_bit_char(output_bits()) + twelve_bit_pair(0) +
         six_bit_char(0);
}

void SimController::apply_parameters(std::string_view data) {
  // The address character (data[0]) is the controller's own and stays.
  for (int col = kColUnnamed; col <= kColK9; ++col) params[col] = six_bit_value(data[col - 1]);
  for (int i = 0; i < 22; ++i) params[kColH0 + i] = twelve_bit_value(data[12 + 2 * i], data[13 + 2 * i]);
}

}  // namespace tempbus
