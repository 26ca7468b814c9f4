#pragma once
// The line's health as the link keeps it: a line that fails is closed and
// opened again every 2 s until it is back; a line on which no reply has been
// accepted for 10 s is silent until the next one. Each change goes out as a
// link event; the poll cycle sends nothing while the line is lost.
#include <string>

namespace tempbus {

struct Core;
struct LinkState;
struct PortError;

inline constexpr double kReopenPeriod = 2.0;  // seconds between attempts to open a lost line
inline constexpr double kSilentAfter = 10.0;  // seconds without an accepted reply

// The line failed: RTS is lowered where the port still takes it, the port is
// closed, the frame on the wire forgotten, and the link is lost.
void line_lost(Core& p, const PortError& error);

// True when a frame may go out. While the line is lost, opens it again when
// an attempt is due, with the settings of start-up, and true once that line
// is connected; the link is back when the first exchange on it went through.
bool line_ready(Core& p);

// While the line is lost: when line_ready has something to do next, the
// next attempt to open it, or soon while a connection opened again is being
// made. The program sleeps until then.
double reopen_due(Core& p);

// At start-up, after the port is opened: waits until its line is connected,
// or throws the PortError that says why it was not.
void await_line(Core& p);

// After every exchange that went through: whether its reply was accepted.
// Marks a line opened again as back; marks the line silent after 10 s of
// exchanges without an accepted reply, and heard again with the next one.
void reply_heard(Core& p, bool accepted);

// Drops the echo of `sent` (a frame with its carriage return) from the start
// of `received`: always when `echo` is set, else when the bytes start with it.
// True when something was dropped.
bool drop_echo(std::string& received, const std::string& sent, bool echo);

}  // namespace tempbus
