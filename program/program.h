#pragma once
// One Program owns the core (state, link, port) and the console; every screen
// works on it by reference, so several programs can run side by side in tests.
// The program has a core rather than being one: a screen reaches the bus's
// state through `p.core`, and hands `p.core` to whatever takes a core.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "console/console.h"
#include "link/core.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/serial_port.h"
#include "platform/terminal.h"
#include "program/navigation.h"
#include "program/screen_parts.h"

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
  // The screens' own state, which the core never reads: one part for each
  // screen that owns it, declared with that screen and made on first use
  // (program/screen_parts.h). The program names none of them.
  ScreenParts parts;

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
  // A test hook: the longest pause, in seconds, in which the console only
  // shows a text (the start-up's title and answers, a file's progress line).
  // Each such pause is cut to it; no cut unless a test sets it.
  double longest_text_pause = std::numeric_limits<double>::infinity();
};

// The four views, and the menu standing for every screen that is none.
enum class ViewMode : int16_t { menu, line, array, param, bar_graph };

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

// A link event outside a bus scan, told to every screen that takes one
// (ScreenEntry::on_link_event).
void screen_link_event(Program& p, const LinkEvent& e);

// A one-line notice for the operator, left with every screen that takes one
// (ScreenEntry::take_notice: the menu, which shows it with its next drawing).
void leave_notice(Program& p, const std::string& text);

}  // namespace tempbus
