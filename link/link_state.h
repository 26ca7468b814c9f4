#pragma once
// State of the controller link: the texts and cursors of the serial exchange,
// its one-deep pipeline, the poll cycle's cursors and the written channels'
// verification records.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "state/state.h"

namespace tempbus {

// What a frame on the wire asks for; a reply is only taken as the answer to
// the request it belongs to.
enum class RequestKind : uint8_t {
  None,
  Parameters,     // " NT?": answered by a parameter frame of the same address
  ProcessValues,  // " NF?": answered by a process-value frame
  Write,          // a parameter frame: answered by its acknowledgement
};

// How the last write of a channel ended.
enum class WriteResult : uint8_t {
  None,
  Pending,      // written, the re-read has not confirmed it yet
  Verified,     // the re-read brought back what was sent
  NotVerified,  // three writes, and the controller still holds other values
};

// One channel's write: the columns sent (1..34) and the writes made so far.
struct WriteRecord {
  std::array<int16_t, 35> sent{};
  int16_t writes = 0;  // 0 when no write awaits its re-read
  WriteResult result = WriteResult::None;
};

inline constexpr int kMaxWrites = 3;  // a change is sent at most this often

// Replies taken by the exchanges, by what validation made of them.
struct ReplyCounts {
  uint32_t accepted = 0;
  uint32_t rejected = 0;
};

struct LinkState {
  // Shared with validation and the array view's diagnostics line.
  std::string frame_text;
  std::string reply_text;
  int16_t current_channel = 0;
  int16_t module_cursor = 0;
  RequestKind frame_kind = RequestKind::None;
  int16_t frame_address = 0;  // the address frame_text was sent to

  // Pipeline slots: the request of the most recent exchange.
  std::string previous_frame;
  int16_t previous_channel = 0;
  int16_t previous_module = 0;
  RequestKind previous_kind = RequestKind::None;
  int16_t previous_address = 0;

  // Poll cycle.
  std::optional<double> tick_start;  // monotonic; empty until the first tick
  int16_t write_cursor = 0;
  int16_t module_count = 0;
  int16_t read_cursor = 0;
  bool reread_last_tick = false;  // a "?" re-read is followed by one normal tick
  // The poll cycle asked the views to draw the table again after a re-read;
  // an entry in progress in the array view's change box survives that redraw.
  bool reread_redraw = false;

  // Writes awaiting or past their verification, by channel.
  std::array<WriteRecord, kChannelRows> writes{};
  ReplyCounts replies;

  // Settings of the port in use.
  bool wait_for_cts = true;  // off with --no-cts
};

}  // namespace tempbus
