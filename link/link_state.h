#pragma once
// State of the controller link: the texts and cursors of the serial exchange,
// its one-deep pipeline, the poll cycle's cursors and the written channels'
// verification records.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/pace.h"
#include "platform/pacer.h"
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
using WriteRecords = std::array<WriteRecord, kChannelRows>;

// Whether the line carries the bus. The link alone sets it; the screens show it.
enum class LinkStatus : uint8_t {
  ok,
  lost,    // the line failed and is closed; it is opened again every 2 s
  silent,  // the line is open, but no reply has been accepted for 10 s
};

// Why a reply was not taken as the answer to its request.
enum class Rejection : uint8_t {
  bad_frame,      // its header, length or acknowledgement did not fit
  checksum,       // a frame whose checksum did not match
  not_requested,  // a sound frame that answers another request
};
inline constexpr std::size_t kRejections = 3;

// What the exchanges saw of one channel. A module's process-value request
// counts for the module's first channel, the address it is sent to.
struct ChannelTraffic {
  uint32_t requests = 0;      // frames sent: requests and writes
  uint32_t accepted = 0;      // replies taken as the answer to their request
  uint32_t acknowledged = 0;  // of those, acknowledgements of a write
  std::array<uint32_t, kRejections> rejected{};  // replies refused, by Rejection
  uint32_t silent = 0;        // requests that found no reply by the next exchange

  uint32_t rejected_total() const { return rejected[0] + rejected[1] + rejected[2]; }
};

// The traffic of every channel since the link started, for the frame trace's
// summary and the statistics a plant network publishes.
struct LinkTraffic {
  std::array<ChannelTraffic, kChannelRows> channel{};

  // Replies taken and refused on the whole bus.
  uint32_t accepted() const {
    uint32_t n = 0;
    for (const ChannelTraffic& c : channel) n += c.accepted;
    return n;
  }
  uint32_t rejected() const {
    uint32_t n = 0;
    for (const ChannelTraffic& c : channel) n += c.rejected_total();
    return n;
  }
};

// When a channel was last heard (monotonic seconds): any accepted reply, its
// process values, its parameter set. Empty until the first.
struct ChannelFreshness {
  std::optional<double> reply;
  std::optional<double> values;
  std::optional<double> params;
};

// One frame for the bus and what it asks for.
struct Request {
  std::string frame;    // without the carriage return
  int16_t channel = 0;  // the channel cursor: the channel asked or written
  int16_t module = 0;   // the module cursor: the module asked for process values
  RequestKind kind = RequestKind::None;
  int16_t address = 0;  // the address the frame is sent to
  // The channel a write frame carries. The channel cursor is not moved by a
  // write, so it names the channel asked before; the write's frame, its
  // acknowledgement and their counts belong to this one.
  int16_t written = 0;
};

// The exchange in progress. RTS rises when the frame is sent and stays raised
// through the hold time and until the port has drained its output.
enum class ExchangePhase : uint8_t {
  idle,   // RTS down, the line free
  hold,   // the frame sent; RTS stays raised until hold_end
  drain,  // the hold is over; RTS falls once the port's output is drained
  reply,  // line pace: RTS down, the reply read until whole or its time-out
};

// One turn of line pace's first sweep: a module's process values (`number`
// its first channel) or a channel's parameter set.
struct SweepTurn {
  RequestKind kind = RequestKind::None;  // ProcessValues or Parameters
  int16_t number = 0;
};

// The poll cycle's own cursors in line pace.
struct LineCursors {
  int16_t module = 0;        // first channel of the module asked last; 0 before the first
  int16_t since_params = 0;  // process-value requests since the last parameter request
  // The first sweep reads the whole bus back to back, one try each, before
  // the regular rotation: at the start and whenever the line comes back
  // (lost and back, silent and heard again). `sweep_due` has it planned at
  // the next turn; `sweep` holds the turns still to come, in order.
  bool sweep_due = true;
  std::vector<SweepTurn> sweep;
  double next_start = 0;     // monotonic: no frame before then (the gap after a reply)
  std::string late;          // bytes that came after their time-out, refused once the line is quiet
};

// Until RTS is down the exchange changes nothing the program shows: the reply
// it collected, the pipeline's turn and the validation all take effect then,
// as they did when the exchange blocked.
struct Exchange {
  ExchangePhase phase = ExchangePhase::idle;
  double started = 0;     // monotonic, before the reply was collected
  double hold_end = 0;    // monotonic
  double next_check = 0;  // the next look at the port while draining
  double deadline = 0;    // the drain time-out
  std::string collected;  // what arrived before the frame was sent
  bool validate = false;  // validate the collected reply at the end
  int16_t verify_channel = 0;  // a written channel, marked "?" at the end
  uint32_t ended = 0;     // exchanges ended with RTS down, for the screens
  // Line pace: the reply is awaited on the line itself and validated against
  // the frame just sent.
  bool line_paced = false;
  double reply_deadline = 0;  // monotonic: the time-out for the reply to begin
  double last_byte = 0;       // monotonic: when bytes of the reply last came
  bool resting = false;       // the line is not watched: it is looked at when the reply should be whole
  double whole_due = kNever; // monotonic: when the reply's last character is due, while resting for it
  bool echo_checked = false;  // the echo of the frame sent was looked for
};

struct LinkState {
  // The one-deep pipeline. Before an exchange `request` is the one to send;
  // the exchange sends it and swaps the two, so that afterwards `request` is
  // the one the collected reply answers (what validation checks it against)
  // and `pending` the one just sent, whose reply the next exchange collects.
  // `request` and the reply are shown by the array view's diagnostics line.
  Request request;
  Request pending;
  std::string reply_text;
  Exchange exchange;

  // Poll cycle.
  std::optional<double> tick_start;  // monotonic; empty until the first tick
  int16_t write_cursor = 0;
  int16_t module_count = 0;
  int16_t read_cursor = 0;
  bool reread_last_tick = false;  // a "?" re-read is followed by one normal tick
  // Channels a client asked a fresh reading of (ask_fresh), oldest first. The
  // first is read after the write search: its parameter set, then its
  // module's process values (`asked_params_sent` says the first is done).
  std::vector<int16_t> asked;
  bool asked_params_sent = false;

  // Writes awaiting or past their verification, by channel.
  WriteRecords writes{};
  LinkTraffic traffic;
  std::array<ChannelFreshness, kChannelRows> fresh{};

  // The line's health: lost and back, silent and heard again.
  LinkStatus status = LinkStatus::ok;
  std::string line_name;    // the line as given ("/dev/ttyUSB0", "tcp:HOST:PORT")
  std::string lost_reason;  // why it was lost, or why opening it again failed
  double next_reopen = 0;   // monotonic time of the next attempt to open it again
  // The quiet stretch: since when no reply has been accepted (counted from
  // the start of the current run of exchanges), and the last exchange.
  std::optional<double> heard;
  std::optional<double> last_exchange;

  // How the poll cycle is paced, and line pace's cursors.
  PaceSettings pace;
  LineCursors line;

  // Settings of the port in use.
  bool wait_for_cts = true;  // off with --no-cts
  bool echo = false;         // --echo: the line hands every frame sent back first
};

}  // namespace tempbus
