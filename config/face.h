#pragma once
// A face of the gateway (the MQTT bridge, each server of the bus on the plant
// network, and any later one) as the program sees it without linking it: one
// FaceDescriptor, exported by the face's own folder and listed once in the
// registry (gateway/face_registry). The configuration file, the command line,
// `config show`, serve's reload and the making of the faces iterate the
// registry and leave every detail of a face to its descriptor. What runs the
// face, and links its libraries, is its FaceModule, loaded only when the face
// runs.
//
// A face's settings are of a type only the face knows; they are held by the
// face's name in a FaceSettings map (the command line's, merged with the
// file's) and handed back to the descriptor's functions.
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/section_reader.h"
#include "link/core.h"
#include "platform/clock.h"
#include "platform/listen_address.h"
#include "platform/wait_source.h"
#include "state/state.h"

namespace tempbus {

struct Config;

// The bus id when no face names the bus (the bridge's --mqtt-id): the device's base name
// ("/dev/ttyUSB0" gives "ttyUSB0"), "tcp-HOST-PORT" for "tcp:HOST:PORT"
// ("tcp:[::1]:4001" gives "tcp---1-4001"), "demo" for the simulated bus. Every
// character other than A-Z, a-z, 0-9, '.', '_' and '-' becomes '-', so that
// the id is one plain topic level.
std::string default_bus_id(std::string_view device, bool demo);

// The settings of each face by its name. A face that is not asked for may
// have no entry; each descriptor says what its entry means.
using FaceSettings = std::map<std::string, std::any, std::less<>>;

// The settings of face `name` as type T, or null when there are none.
template <typename T>
const T* face_settings(const FaceSettings& faces, std::string_view name) {
  const auto it = faces.find(name);
  return it == faces.end() ? nullptr : std::any_cast<T>(&it->second);
}
// The settings of face `name`, made with T's defaults when there are none.
template <typename T>
T& face_settings_made(FaceSettings& faces, std::string_view name) {
  auto it = faces.find(name);
  if (it == faces.end() || !it->second.has_value()) it = faces.insert_or_assign(std::string(name), T{}).first;
  return std::any_cast<T&>(it->second);
}

// A mistake of the command line in the languages of its messages; the
// parser names it as it names its own.
struct OptionMistake {
  std::string en;
  std::string de;
};
[[noreturn]] void option_mistake(std::string en, std::string de);
[[noreturn]] inline void option_mistake(const std::string& both) { option_mistake(both, both); }

// An option's value, checked with the command line's messages.
long option_whole(std::string_view option, const std::string& text, long low, long high);
ListenAddress option_listen(std::string_view option, const std::string& text);

// One option of a face, as the help lists it. Every face option belongs to
// the console and to serve.
struct FaceOption {
  std::string_view name;   // "--mqtt-id"
  std::string_view value;  // "N"; empty for a switch
  std::string_view help;
};

// What a face's needs_restart says when the face takes every setting once,
// at its start (the metrics endpoint, the web face): `what` is named when the
// face starts, stops, or any of its settings differs.
template <typename Options>
void restart_on_any_change(const Options* running, const Options* next, std::string_view what,
                           std::vector<std::string>& changed) {
  if ((running == nullptr) != (next == nullptr) || (running && *running != *next)) changed.emplace_back(what);
}

// What a face's rules between options see.
struct FaceRules {
  const std::set<std::string>& given;  // the options typed, by long name
  const Config* config;                // the configuration file, if any
};

// What a face's running form offers the metrics beside the bus's own
// families: a gauge each (a connection's state, a count of clients).
struct FaceGauge {
  std::string name;  // "tempbus_broker_connected"
  std::string help;
  std::function<double()> value;
};

// A face as it runs: made from its settings, told what a reload changed.
class RunningFace {
 public:
  virtual ~RunningFace() = default;
  // The face's settings after a reload, whose changes that a reload may make
  // (the descriptor's `reloaded`) it takes at once.
  virtual void reload(const std::any& settings) { (void)settings; }
  virtual std::vector<FaceGauge> gauges() { return {}; }
  // Once every face is made and the program has said what it polls: the
  // face's first work (the bridge's first connection attempt).
  virtual void start() {}
  // Before the program ends: the face says goodbye (the bridge publishes
  // "offline" and disconnects).
  virtual void stop() {}
};

// The line the bus is on, as the faces describe it (the bridge's status
// document, its bus id when none is given).
struct FaceLine {
  std::string device;       // the device path, tcp:HOST:PORT, or "demo"
  std::string default_bus;  // the bus's name when no face names it (default_bus_id)
  std::string pace = "tick";
  bool echo = false;
  bool rs485 = false;
};
// The line for the port the bus is on.
using FaceLineFor = std::function<FaceLine(ComPort)>;

// What a face is made with.
struct FaceMaking {
  Core& core;
  EventLoop& loop;
  Clock& clock;
  std::function<void(const std::string&)> log;
  const std::any& settings;
  std::string bus;      // the bus's name (the bridge's bus id)
  std::string version;  // the gateway's version
  // The gauges of the faces made before this one, in the registry's order.
  std::vector<FaceGauge> gauges;
  // The line for the port the bus is on. Serve's port is open before its
  // faces are made; the console's is chosen in its start-up dialogue, so
  // there (`port_chosen_later`) a face that describes the line begins once
  // the core's port is open.
  FaceLineFor line_for;
  bool port_chosen_later = false;
  // Every face's settings, for a face that reads what another keeps (the
  // web face reads the history store's file).
  const FaceSettings* all = nullptr;
};

struct FaceDescriptor {
  // "mqtt": the section [mqtt] of the configuration file, the key of the
  // face's settings.
  std::string_view name;
  // What the bus is served as, in serve's help ("metrics"); its first
  // option names it there too. Empty: not named there.
  std::string_view served_as;

  // The section: reads its keys with the reader's getters into `into`
  // (empty when the section is first met), refusing what is wrong.
  void (*read_section)(SectionReader& reader, std::any& into);

  // The command-line options, in the order the help lists them, and their
  // values into the face's settings (empty until an option of the face is
  // given); a wrong value is an OptionMistake.
  std::span<const FaceOption> options;
  void (*apply_option)(std::any& settings, std::string_view option, const std::string& value);

  // Whether the settings start the face, and the option that does in the
  // languages of the messages ("--metrics [ADDR:]PORT"); a face without it
  // does not serve the bus alone (serve needs another face beside it).
  bool (*runs)(const FaceSettings& faces);
  std::string_view starts_en;
  std::string_view starts_de;
  // The face's rules between options, for a command line that the file has
  // filled; an OptionMistake names a broken one.
  void (*check)(const FaceSettings& faces, const FaceRules& rules);

  // Fills every setting the command line did not give from the file's
  // section (null when the file has none), else the default.
  void (*merge)(FaceSettings& faces, const std::any* section, const std::set<std::string>& given);

  // The bus's name when the face gives one (the bridge's bus id); empty: the
  // device's.
  std::string (*bus_id)(const FaceSettings& faces);

  // The face's section as `config show` prints it ("[metrics]\n..."), or
  // empty when the face does not run; `bus` is the bus's name.
  std::string (*show)(const FaceSettings& faces, std::string_view bus);

  // What changed from `running` to `next` that a reload cannot change (the
  // words of the log line), and what it can, taken into `running`.
  void (*needs_restart)(const FaceSettings& running, const FaceSettings& next, std::string_view running_bus,
                        std::string_view next_bus, std::vector<std::string>& changed);
  void (*reloaded)(FaceSettings& running, const FaceSettings& next);

  // Where the help lists the face's options: after this option of the bus's
  // own ("--json"); empty: among the faces' options, in the registry's order.
  std::string_view options_after;
  // Made before every other face, whatever the registry's order, so that it
  // hears the core first (the history store: a set's journal row precedes
  // each face's handling of it). The registry's order still decides where
  // its section stands in `config show`.
  bool made_first = false;
};

// The running part of a face: what links the face's libraries (libmosquitto,
// libmodbus, libmicrohttpd, SQLite), kept out of the program. The program
// loads it from the face's module (tempbus-face-NAME.so, gateway/face_modules)
// only when the face runs; the tests link it in. A module defines it as the
// C symbol `tempbus_face_NAME`, NAME the descriptor's.
struct FaceModule {
  // The descriptor's name ("modbus").
  std::string_view name;
  // The version of the program the module was built with: the module calls
  // the program's own functions, so it runs only with the program of its
  // version.
  std::string_view version;
  // Builds the running face; throws OperationError when it cannot be had (an
  // address in use).
  std::unique_ptr<RunningFace> (*make)(FaceMaking& making);
  // What the face reads from outside, checked before the program begins for
  // the line it starts on (the bridge's CA file and credentials); throws
  // OperationError. Null: nothing to check.
  void (*prepare)(const FaceSettings& faces, const FaceLine& line) = nullptr;
  // The face's further entry points, a table of the face's own type that only
  // the face's own code reads (the history store's reader for the history
  // and journal jobs, history/history_read.h). Null: none.
  const void* parts = nullptr;
};

using FaceList = std::span<const FaceDescriptor* const>;

const FaceDescriptor* find_face(FaceList faces, std::string_view name);

}  // namespace tempbus
