/*
 * Ties the core to the console and hands link events and notices to each screen with a hook for
 * them.
 */
#include "program/program.h"

namespace tempbus {

Program::Program(Terminal& terminal, Clock& clock, PortOpener opener, FileSystem& file_system)
    : con(terminal, clock), files(file_system) {
  core.open_port = std::move(opener);
  core.pacer = &con;
  // The callbacks capture this, which holds because a Program can be neither copied nor moved.
  con.set_wake_source([this] { return screen_due(*this); });
  core.on_event = [this](const LinkEvent& e) { screen_link_event(*this, e); };
}

void screen_link_event(Program& p, const LinkEvent& e) {
  for (const ScreenEntry& entry : p.screens)
    if (entry.on_link_event) entry.on_link_event(p, e);
}

void leave_notice(Program& p, const std::string& text) {
  for (const ScreenEntry& entry : p.screens)
    if (entry.take_notice) entry.take_notice(p, text);
}

}  // namespace tempbus
