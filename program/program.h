#pragma once
// One Program owns the core (state, link, port) and the console; every screen
// works on it by reference, so several programs can run side by side in tests.
// The program has a core rather than being one: a screen reaches the bus's
// state through `p.core`, and hands `p.core` to whatever takes a core.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "link/core.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/serial_port.h"
#include "platform/terminal.h"
#include "program/navigation.h"
#include "program/screen_parts.h"
#include "program/screen_state.h"

namespace tempbus {

class Program {
 public:
  Program(Terminal& terminal, Clock& clock, PortOpener open_port, FileSystem& files);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  Console con;
  Core core;  // driven by the console's waits
  FileSystem& files;
  ScreenTable screens;  // filled by the shell
  Screen current = Screen::menu;
  // The screens' own state, which the core never reads, in one part for each
  // screen that owns it (program/screen_state.h, program/screen_parts.h).
  ViewsState views;
  ParamViewState param_view;
  MenuState menu;
  ScreenParts parts;  // those only their own screen touches

  // Answers of the start-up dialogue given beforehand (a configuration file):
  // a question answered is not asked.
  struct GivenAnswers {
    std::optional<Language> language;
    std::optional<int16_t> port;
    std::optional<int> channels;
  } given;
  // Runs once the start-up has built the state, before the port is opened:
  // channel names and publishing settings of a configuration file.
  std::function<void(Core&)> configure;
};

// Which view is up, read off the current screen (the one place that says
// which screen runs): the menu for the menu, the configuration, the file
// dialogues and stop.
inline ViewMode view_mode(const Program& p) {
  switch (p.current) {
    case Screen::line_view: return ViewMode::line;
    case Screen::array_view: return ViewMode::array;
    case Screen::param_view: return ViewMode::param;
    case Screen::bar_graph: return ViewMode::bar_graph;
    default: return ViewMode::menu;
  }
}

// The SELECT JOB line for the link's status, in the chosen language; empty
// while the link is fine.
std::string link_status_line(const State& st, const LinkState& link);

// The SELECT JOB line naming `channels`, whose change their controller did
// not take, in the chosen language and at most `width` characters.
std::string untaken_changes_notice(const State& st, const std::vector<int16_t>& channels, std::size_t width);

// What the screens do with a link event outside a bus scan.
void screen_link_event(Program& p, const LinkEvent& e);

}  // namespace tempbus
