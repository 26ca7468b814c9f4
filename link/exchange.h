#pragma once
// The serial exchange and the three send operations built on it. Every
// exchange takes what arrived since the previous one, keys the transmitter,
// sends one frame and rotates the one-deep pipeline, so that the reply it
// collected is validated against the request it answers.
namespace tempbus {

struct Core;

// RTS stays raised this long after sending: a request, or a frame text longer
// than 9 characters (a parameter frame).
inline constexpr double kRequestHold = 0.1;
inline constexpr double kFrameHold = 0.32;
// Longest waits for clear-to-send after keying and for the output to drain
// after the hold time; past them the port is taken as broken.
inline constexpr double kCtsTimeout = 1.0;
inline constexpr double kDrainTimeout = 2.0;

// One character on the line at 2400 baud, ten bits.
inline constexpr double kCharSeconds = 10.0 / 2400.0;
// How often a port that has not drained by the expected time is looked at.
inline constexpr double kDrainPoll = 0.002;
// Line pace: how often the line is looked at for the reply awaited, on a line
// without a descriptor, and at most on one whose descriptor wakes the wait.
inline constexpr double kReplyLook = 0.001;
inline constexpr double kReplyLookFd = 0.0005;
// Line pace: a reply that has begun is given up once no byte has come for
// this long (twelve characters at 2400 baud, more than a USB adapter holds
// bytes back); the reply time-out bounds only the wait for its start.
inline constexpr double kReplyQuiet = 0.050;

// Starts one exchange of p.link.request (see above): collects the reply,
// keys RTS, sends and rotates the pipeline, then returns with RTS raised;
// the pacer's steps and sleeps end it (hold, drain, RTS down). An exchange
// still in progress is finished first. Used by the send operations.
void start_exchange(Core& p);
// At the fixed tick, a tick that sends nothing: the reply to the frame sent
// last is complete on the line by now, so it is taken and validated at once
// rather than a tick later with the next frame. The next exchange then has
// nothing to collect for it. Nothing happens in line pace, while an exchange
// is in progress, or when the last frame's reply was taken already.
void take_waiting_reply(Core& p);
// True from the start of an exchange until RTS is down.
bool exchange_busy(const Core& p);
// Line pace, between exchanges: bytes on the line now answer a request whose
// time-out has passed. They are read and refused; true when there were any.
bool refuse_late_bytes(Core& p);
// Waits through the pacer until the exchange in progress has ended.
void finish_exchange(Core& p);

// Asks `channel` for its parameter set: the reply text is cleared and the
// channel cursor set, then nothing is sent when its address is 0 or less.
void request_parameters(Core& p, int channel);
// Asks `module` (rounded to its first channel) for its process values.
void request_process_values(Core& p, int module);
// Writes channel w's parameter set and marks it "?"; nothing, and the mark
// stays "A", when its address or G4 is 0 or less.
void write_parameters(Core& p, int w);
// True when write_parameters would send a frame for channel w.
bool can_write(Core& p, int w);

}  // namespace tempbus
