/*
 * Turns the [modbus] section and the --modbus options into one ModbusOptions, kept in FaceSettings
 * under kName; having that entry is what makes the face run. Section and command line are read
 * apart from each other, then merge joins them setting by setting and check refuses options that
 * start nothing. On a reload needs_restart compares the running settings with the next ones, and
 * reloaded copies over those that may change in place. The gateway reaches these functions through
 * the kModbusFace table.
 */
#include "modbus/modbus_face.h"

#include "config/config.h"

namespace tempbus {
namespace {

constexpr std::string_view kName = "modbus";

// A section that stands starts the server, with the defaults for the keys it
// leaves out.
void read_section(SectionReader& r, std::any& into) {
  ModbusOptions& m = into.emplace<ModbusOptions>();
  r.listen("listen", m.listen);
  // Optional keys are read into an optional first, so a key left out keeps the default that
  // emplace has just set.
  std::optional<int> unit;
  r.whole("unit", unit, kModbusUnitFirst, kModbusUnitLast);
  if (unit) m.unit = *unit;
  std::optional<bool> write;
  r.boolean("write", write);
  if (write) m.write = *write;
  std::optional<std::string> order;
  r.text("float_order", order);
  if (order) {
    // An unknown name is refused and leaves float_order at its default.
    if (const auto o = float_order_named(*order)) m.float_order = *o;
    else r.refuse("float_order", "must be \"abcd\", \"cdab\", \"badc\" or \"dcba\", not \"" + *order + "\"");
  }
}

constexpr FaceOption kOptions[] = {
    {"--modbus", "[ADDR:]PORT", "serve the channels' registers over Modbus-TCP (ADDR default 127.0.0.1)"},
    {"--modbus-unit", "N", "the Modbus unit id answered, 1..255 (default 1)"},
    {"--modbus-write", "", "take W, L- and L+ from Modbus holding-register writes"},
};

void apply_option(std::any& settings, std::string_view n, const std::string& v) {
  // The first option creates the settings and later ones add to the same object, so their order on
  // the command line does not matter.
  ModbusOptions& m = settings.has_value() ? std::any_cast<ModbusOptions&>(settings) : settings.emplace<ModbusOptions>();
  if (n == "--modbus") m.listen = option_listen(n, v);
  else if (n == "--modbus-unit") m.unit = static_cast<int>(option_whole(n, v, kModbusUnitFirst, kModbusUnitLast));
  else if (n == "--modbus-write") m.write = true;
}

bool runs(const FaceSettings& faces) { return modbus_options(faces) != nullptr; }

// Catches, say, --modbus-unit 5 given with neither --modbus nor a [modbus] section: it would set
// up a server that nothing starts.
void check(const FaceSettings&, const FaceRules& rules) {
  bool any_option = false;
  for (const std::string& name : rules.given)
    if (name.starts_with("--modbus-")) any_option = true;
  const bool file = rules.config != nullptr;
  if (any_option && !rules.given.contains("--modbus") && !(file && rules.config->faces.contains(kName)))
    option_mistake(std::string("the --modbus-... options need --modbus [ADDR:]PORT") +
                       (file ? " or [modbus] in the configuration file" : ""),
                   std::string("die Optionen --modbus-... brauchen --modbus [ADRESSE:]PORT") +
                       (file ? " oder [modbus] in der Konfigurationsdatei" : ""));
}

// The server runs when the command line or the file asks for it; each of its
// settings comes from the command line, else from the file, else the
// default. Without either only a lone --modbus-... is kept, for the check
// that names it.
void merge(FaceSettings& faces, const std::any* section, const std::set<std::string>& given) {
  // True when the command line left the option out, so that the file's value, or else the default,
  // applies.
  const auto from_file = [&given](const char* option) { return !given.contains(option); };
  const ModbusOptions* line = modbus_options(faces);
  if (section || !from_file("--modbus")) {
    // Without a section this holds the defaults: --modbus 1502 alone gives port 1502, unit 1 and
    // writes off.
    const ModbusOptions file = section ? std::any_cast<const ModbusOptions&>(*section) : ModbusOptions{};
    ModbusOptions o = line ? *line : ModbusOptions{};
    if (from_file("--modbus")) o.listen = file.listen;
    if (from_file("--modbus-unit")) o.unit = file.unit;
    if (from_file("--modbus-write")) {
      o.write = file.write;
      o.write_from_file = section != nullptr;
    }
    // No option sets the float order, so it comes from the file or the default.
    o.float_order = file.float_order;
    faces.insert_or_assign(std::string(kName), o);
  } else if (from_file("--modbus-unit") && from_file("--modbus-write")) {
    // Neither a section nor an option asks for the server: with the entry gone, modbus_options
    // gives null and runs is false.
    if (const auto it = faces.find(kName); it != faces.end()) faces.erase(it);
  }
}

std::string show(const FaceSettings& faces, std::string_view) {
  const ModbusOptions* m = modbus_options(faces);
  if (!m) return {};
  return shown_section("[modbus]", toml::table{{"listen", m->listen.text()}, {"unit", m->unit}, {"write", m->write}}) +
         "float_order = '" + std::string(float_order_name(m->float_order)) + "'\n";
}

// The server listens from the start; its listener is not moved. The write
// switch and float order are taken at once.
void needs_restart(const FaceSettings& running, const FaceSettings& next, std::string_view, std::string_view,
                   std::vector<std::string>& changed) {
  // Blanks what a reload can change, so that == sees the remaining fields. Turning write on
  // compares equal; unit 1 against 2 does not. A face present on one side alone also differs, as
  // an empty optional never equals a filled one.
  const auto kept = [](const ModbusOptions* given) {
    std::optional<ModbusOptions> m;
    if (given) {
      m = *given;
      m->write = m->write_from_file = false;
      m->float_order = FloatOrder::abcd;
    }
    return m;
  };
  if (kept(modbus_options(running)) != kept(modbus_options(next))) changed.push_back("the Modbus server");
}

// Copies just the fields that needs_restart blanks. The address and unit stay those of the running
// server, so a later reload still finds them different.
void reloaded(FaceSettings& running, const FaceSettings& next) {
  const ModbusOptions* n = modbus_options(next);
  auto it = running.find(kName);
  if (!n || it == running.end()) return;
  auto& m = std::any_cast<ModbusOptions&>(it->second);
  m.write = n->write;
  m.write_from_file = n->write_from_file;
  m.float_order = n->float_order;
}

}  // namespace

const FaceDescriptor kModbusFace{
    .name = kName,
    .served_as = "Modbus-TCP",
    .read_section = read_section,
    .options = kOptions,
    .apply_option = apply_option,
    .runs = runs,
    .starts_en = "--modbus [ADDR:]PORT",
    .starts_de = "--modbus [ADRESSE:]PORT",
    .check = check,
    .merge = merge,
    .bus_id = nullptr,
    .show = show,
    .needs_restart = needs_restart,
    .reloaded = reloaded,
};

const ModbusOptions* modbus_options(const FaceSettings& faces) { return face_settings<ModbusOptions>(faces, kName); }

}  // namespace tempbus
