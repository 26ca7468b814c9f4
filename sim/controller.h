#pragma once
// One simulated control loop of a controller module: its parameter set as the
// bus carries it (columns 1..34 of the table) and a small thermal model in
// which the process value X follows the setpoint W through the output Y.
#include <array>
#include <cstdint>
#include <random>
#include <string>

namespace tempbus {

// How a simulated channel misbehaves.
enum class SimFault : uint8_t {
  None,
  Absent,   // no controller at this address: nothing answers
  Silent,   // present, but never answers its own requests
  Corrupt,  // answers with a wrong checksum
  Late,     // answers only after the next request has gone out
  Noisy,    // every other answer carries garbage bytes
  Sensor,   // the sensor has failed: X over range, E3 bit 3
  Deaf,     // answers requests but ignores writes: neither stores nor acknowledges them
};

// Parses "absent", "silent", ... ; nullopt-like None result for unknown text.
bool parse_sim_fault(const std::string& text, SimFault& fault);
const char* sim_fault_name(SimFault fault);

class SimController {
 public:
  // Channel `ch` (1..32) with a parameter set derived from it and `rng`.
  SimController(int ch, std::mt19937& rng);

  // Columns 1..34 as the controller holds them; index = table column.
  std::array<int, 35> params{};
  SimFault fault = SimFault::None;

  // Advances the thermal model by `dt` seconds.
  void advance(double dt, std::mt19937& rng);

  // The 14-character block of this channel in a process-value frame.
  std::string process_block() const;
  // Columns 2..12 and 13..34 of the 56 data characters of a parameter frame.
  void apply_parameters(std::string_view data);

  double temperature() const { return temperature_; }
  // Puts the process at `degrees`, as after a cold start.
  void set_temperature(double degrees) {
    temperature_ = degrees;
    measured_ = degrees;
  }
  int output() const { return output_; }
  int sensor_bits() const;  // E3
  int output_bits() const;  // E4
  int clock_count = 0;      // E2, counts seconds modulo 64

 private:
  double temperature_;  // degrees, one digit each
  double integral_ = 0;
  double measured_;      // X as last measured, with noise
  int output_ = 0;       // Y, 0..1000 (per mille of full power)
  double seconds_ = 0;
  double time_constant_;
};

}  // namespace tempbus
