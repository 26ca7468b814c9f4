#pragma once
// The configuration file of one bus: a TOML file that holds what the command
// line would otherwise say (the line, the bus, the start-up dialogue's answers,
// the pace of the poll cycle and the section of each face of the gateway) and what only a file can say (each channel's name, scale, unit
// and whether it is published). It is checked whole before it is used: every
// mistake is named with its line and column, and unknown keys and sections
// are mistakes too, so that a typo never goes unnoticed.
//
// Each section is one entry of the table in config.cpp and one function that
// reads its keys; a face's section is its descriptor's (config/face.h), read
// from the list of faces the reader is given.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/face.h"
#include "link/channel_report.h"
#include "link/pace.h"
#include "state/state.h"

namespace tempbus {

// What a configuration file may be: its size, and how deep its keys, tables
// and arrays may nest (each part of a dotted name one level). A file beyond
// them is refused before it is parsed; no bus needs more than a few levels.
constexpr std::size_t kConfigMaxBytes = 1024 * 1024;
constexpr int kConfigMaxDepth = 32;

// A channel's scale: finite, and its size within these bounds, so that the
// published value stays a plain number (not inf, not -0).
constexpr double kScaleLeast = 1e-6;
constexpr double kScaleMost = 1e6;

// One mistake in the file, where it stands (1-based; 0 when it concerns the
// whole file).
struct ConfigProblem {
  int line = 0;
  int column = 0;
  std::string message;
};

struct ChannelConfig {
  int number = 0;
  std::optional<std::string> name;  // UTF-8, as written; fits the parameter file's code page
  ChannelSettings settings;
};

// What the file says; a key that is absent stays empty, so that the command
// line and the defaults fill it.
struct Config {
  std::string path;  // as given, for messages

  struct Line {
    std::optional<std::string> device;   // COM1 of the console, the line of serve and the jobs
    std::optional<std::string> device2;  // COM2 of the console
    std::optional<bool> echo, rs485, cts;
  } line;

  struct Bus {
    std::optional<int> channels;  // 1..32
  } bus;

  // The start-up dialogue's answers; an answer given is not asked.
  struct Console {
    std::optional<Language> language;
    std::optional<int> port;          // 1 or 2
    std::optional<int> last_channel;  // 1..32, rounded up to whole modules as typed
  } console;

  // How the poll cycle paces the line (--pace and its companions).
  struct Poll {
    std::optional<Pace> pace;
    std::optional<double> reply_timeout;  // seconds
    std::optional<int> gap_ms;
    std::optional<int> param_every;
  } poll;

  // The sections of the faces that stand in the file, by the face's name,
  // each as its descriptor reads it.
  FaceSettings faces;

  // The history store (--history FILE): where, and how long its rows stay.
  struct History {
    std::optional<std::string> file;
    std::optional<int> retention_days, max_mb;
    std::optional<double> deadband;  // raw units
  } history;

  std::vector<ChannelConfig> channels;  // in the file's order, numbers distinct
};

struct ConfigRead {
  Config config;
  std::vector<ConfigProblem> problems;  // in the order of the file
  bool ok() const { return problems.empty(); }
};

// Reads and checks a configuration's text, the sections of `faces` among its
// own. `owner_only` says whether the file can be read by its owner alone:
// only then may it hold a password. (gateway/face_registry.h reads with the
// registry's faces.)
ConfigRead read_config(std::string_view text, std::string_view path, bool owner_only, FaceList faces);

// Reads and checks the file at `path`; a file that cannot be read is one
// problem naming the system's reason.
ConfigRead load_config(const std::string& path, FaceList faces);

// "PATH:LINE:COLUMN: message", one line each.
std::string problems_text(const ConfigRead& read);

// The channel names and publishing settings of the file, into the state and
// the core's settings: a channel the file does not name keeps its default
// name, and the table is the defaults where the file says nothing.
void apply_channels(const Config& config, State& st, ChannelSettingsTable& settings);

}  // namespace tempbus
