#pragma once
// State of the controller link: the texts and cursors of the serial exchange,
// its one-deep pipeline, and the poll cycle's cursors.
#include <cstdint>
#include <optional>
#include <string>

namespace tempbus {

struct LinkState {
  // Shared with validation and the array view's diagnostics line.
  std::string frame_text;
  std::string reply_text;
  int16_t current_channel = 0;
  int16_t module_cursor = 0;

  // Pipeline slots: the request of the most recent exchange.
  std::string previous_frame;
  int16_t previous_channel = 0;
  int16_t previous_module = 0;

  // Poll cycle.
  std::optional<double> tick_start;  // monotonic; empty until the first tick
  int16_t write_cursor = 0;
  int16_t module_count = 0;
  int16_t read_cursor = 0;
  bool reread_last_tick = false;  // a "?" re-read is followed by one normal tick

  // Settings of the port in use.
  bool wait_for_cts = true;  // off with --no-cts
};

}  // namespace tempbus
