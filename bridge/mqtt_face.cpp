/*
 * Turns the section [mqtt] and the --mqtt options into one MqttOptions and answers questions about
 * it. read_section() fills an MqttSection whose absent keys stay empty, apply_option() writes
 * command-line values straight into the settings, and merge() takes what the command line did not
 * give from the section or the defaults. For a reload, needs_restart() names the changes that
 * cannot be taken while running and reloaded() copies those that can. The functions keep no state
 * between calls beyond the settings handed to them, and are reached through kMqttFace.
 */
#include "bridge/mqtt_face.h"

#include "platform/errors.h"

namespace tempbus {
namespace {

constexpr std::string_view kName = "mqtt";

void read_section(SectionReader& r, std::any& into) {
  // The first call puts an MqttSection into the empty any; a later one adds to the same section.
  // An any that holds another type makes any_cast throw.
  MqttSection& m = into.has_value() ? std::any_cast<MqttSection&>(into) : into.emplace<MqttSection>();
  r.text("url", m.url);
  r.text("ca", m.ca);
  r.text("auth", m.auth);
  r.text("id", m.id);
  r.text("user", m.user);
  r.text("password", m.password);
  r.boolean("discovery", m.discovery);
  r.boolean("write", m.write);
  r.whole("qos", m.qos, 0, 2);
  r.number("deadband", m.deadband);
  // The negated test refuses NaN too, since NaN >= 0 is false; a plain < 0 would let it through.
  if (m.deadband && !(*m.deadband >= 0)) r.refuse("deadband", "must be 0 or more");
  if (m.url) {
    try {
      // Called for its checks alone: the result is dropped, and a mistake is reported against the
      // key url.
      parse_mqtt_url(*m.url);
    } catch (const OperationError& e) {
      r.refuse("url", e.what());
    }
  }
  if (m.id) {
    try {
      check_bus_id(*m.id);
    } catch (const OperationError& e) {
      r.refuse("id", e.what());
    }
  }
  // A password others can read is no secret: it stays in a file of its own
  // (auth) unless this file is the owner's alone.
  if (m.password && !r.owner_only())
    r.refuse("password", "a password may stand only in a file that its owner alone can read; run chmod 600 on " +
                             r.path() + ", or put \"user:password\" in the file that auth names");
  // These three checks together leave auth alone, user with password, or neither. A user beside
  // auth but without a password is caught by the last one.
  if (m.password && m.auth) r.refuse("password", "give either auth or user and password, not both");
  if (m.password && !m.user) r.refuse("password", "needs user");
  if (m.user && !m.password) r.refuse("user", "needs password");
}

// The names must match those apply_option() compares with; a name it does not know changes nothing
// there.
constexpr FaceOption kOptions[] = {
    {"--mqtt", "URL", "the broker, mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"},
    {"--mqtt-ca", "FILE", "the certificate authority for mqtts://"},
    {"--mqtt-auth", "FILE", "a file holding user:password for the broker"},
    {"--mqtt-id", "BUS", "the bus's name in the topics (default: the device name)"},
    {"--mqtt-discovery", "", "announce the channels for Home Assistant discovery"},
    {"--mqtt-write", "", "take set-points from the broker"},
};

// The bridge's own checks of the broker URL and the bus id; their messages
// never repeat a URL that holds a password.
void apply_option(std::any& settings, std::string_view n, const std::string& v) {
  MqttOptions& m = settings.has_value() ? std::any_cast<MqttOptions&>(settings) : settings.emplace<MqttOptions>();
  try {
    if (n == "--mqtt") {
      // The check comes before the assignment, so a refused URL never replaces the one already
      // held.
      parse_mqtt_url(v);
      m.url = v;
    } else if (n == "--mqtt-ca") m.ca_file = v;
    else if (n == "--mqtt-auth") m.auth_file = v;
    else if (n == "--mqtt-id") {
      check_bus_id(v);
      m.bus_id = v;
    } else if (n == "--mqtt-discovery") m.discovery = true;
    else if (n == "--mqtt-write") m.write = true;
  } catch (const OperationError& e) {
    // Only the URL's messages need the option put in front; those of check_bus_id() name --mqtt-id
    // themselves.
    option_mistake(n == "--mqtt" ? std::string("--mqtt: ") + e.what() : std::string(e.what()));
  }
}

bool runs(const FaceSettings& faces) { return !mqtt_options(faces).url.empty(); }

void check(const FaceSettings& faces, const FaceRules& rules) {
  const MqttOptions& m = mqtt_options(faces);
  bool any_option = false;
  // The closing dash in the prefix matters: --mqtt itself must not count as a companion option.
  for (const std::string& name : rules.given)
    if (name.starts_with("--mqtt-")) any_option = true;
  if (any_option && m.url.empty())
    option_mistake("the --mqtt-... options need --mqtt URL", "die Optionen --mqtt-... brauchen --mqtt URL");
  if (!m.user.empty() && !m.auth_file.empty())
    option_mistake("--mqtt-auth cannot be given with the user and password of the configuration file",
                   "--mqtt-auth geht nicht zusammen mit Benutzer und Passwort der Konfigurationsdatei");
  if (!m.ca_file.empty() && !parse_mqtt_url(m.url).tls)
    option_mistake("--mqtt-ca needs an mqtts:// broker URL", "--mqtt-ca braucht eine Broker-URL mqtts://");
}

void merge(FaceSettings& faces, const std::any* section, const std::set<std::string>& given) {
  const MqttOptions d;  // the defaults
  const MqttSection c = section ? std::any_cast<const MqttSection&>(*section) : MqttSection{};
  // An option given on the command line keeps its value, even against the file. With id = "hall"
  // in the file, --mqtt-id plant leaves "plant"; without the option bus_id becomes "hall", and
  // without either the default, empty.
  const auto from_file = [&given](const char* option) { return !given.contains(option); };
  MqttOptions& m = mqtt_options(faces);
  if (from_file("--mqtt")) m.url = c.url.value_or(d.url);
  if (from_file("--mqtt-ca")) m.ca_file = c.ca.value_or(d.ca_file);
  if (from_file("--mqtt-auth")) m.auth_file = c.auth.value_or(d.auth_file);
  if (from_file("--mqtt-id")) m.bus_id = c.id.value_or(d.bus_id);
  if (from_file("--mqtt-discovery")) m.discovery = c.discovery.value_or(d.discovery);
  if (from_file("--mqtt-write")) m.write = c.write.value_or(d.write);
  // A credentials file on the command line replaces the file's user too.
  const bool auth_given = !from_file("--mqtt-auth");
  // User and password go together, so that half a pair is never left. With the user empty,
  // bridge_options_for() builds no credentials from the settings and passes on only auth_file.
  m.user = auth_given ? std::string() : c.user.value_or("");
  m.password = auth_given ? std::string() : c.password.value_or("");
  // No option sets qos or deadband, so the file or the default decides. An absent deadband stays
  // empty, which is not the same as 0.
  m.qos = c.qos.value_or(d.qos);
  m.deadband = c.deadband;
}

std::string bus_id(const FaceSettings& faces) { return mqtt_options(faces).bus_id; }

std::string show(const FaceSettings& faces, std::string_view device_bus) {
  const MqttOptions& m = mqtt_options(faces);
  if (m.url.empty()) return {};
  // An empty bus_id is shown as the device's bus, so the reader sees the name in use and not a
  // blank.
  toml::table mqtt{{"url", m.url}, {"id", m.bus_id.empty() ? std::string(device_bus) : m.bus_id}};
  if (!m.ca_file.empty()) mqtt.insert("ca", m.ca_file);
  if (!m.auth_file.empty()) mqtt.insert("auth", m.auth_file);
  if (!m.user.empty()) mqtt.insert("user", m.user);
  // The mask shows that a password is set without giving away its text or its length.
  if (!m.password.empty()) mqtt.insert("password", "***");
  mqtt.insert("discovery", m.discovery);
  mqtt.insert("write", m.write);
  mqtt.insert("qos", m.qos);
  if (m.deadband) mqtt.insert("deadband", *m.deadband);
  return shown_section("[mqtt]", mqtt);
}

// The broker's connection and the bus id stay as they run; the discovery
// and write switches and the deadband are taken at once.
void needs_restart(const FaceSettings& running, const FaceSettings& next, std::string_view running_device_bus,
                   std::string_view next_device_bus, std::vector<std::string>& changed) {
  const MqttOptions& m = mqtt_options(running);
  const MqttOptions& n = mqtt_options(next);
  // These fields and bus_id are the ones reloaded() leaves alone. A new field of MqttOptions
  // belongs in one of the two functions, or its change would go unnoticed.
  if (m.url != n.url || m.ca_file != n.ca_file || m.auth_file != n.auth_file || m.user != n.user ||
      m.password != n.password || m.qos != n.qos)
    changed.push_back("the broker");
  if (running_device_bus != next_device_bus || m.bus_id != n.bus_id) changed.push_back("the bus id");
}

// The other fields of running keep their old values, so a later needs_restart() against the same
// settings still reports a broker change that is waiting for a restart.
void reloaded(FaceSettings& running, const FaceSettings& next) {
  MqttOptions& m = mqtt_options(running);
  const MqttOptions& n = mqtt_options(next);
  m.discovery = n.discovery;
  m.write = n.write;
  m.deadband = n.deadband;
}

}  // namespace

// Designated initialisers must stand in the order in which FaceDescriptor declares its members.
const FaceDescriptor kMqttFace{
    .name = kName,
    .served_as = "MQTT",
    .read_section = read_section,
    .options = kOptions,
    .apply_option = apply_option,
    .runs = runs,
    .starts_en = "--mqtt URL",
    .starts_de = "--mqtt URL",
    .check = check,
    .merge = merge,
    .bus_id = bus_id,
    .show = show,
    .needs_restart = needs_restart,
    .reloaded = reloaded,
};

const MqttOptions& mqtt_options(const FaceSettings& faces) {
  // Static because a reference to it is returned; callers without MQTT settings share these
  // defaults, whose empty url makes runs() false.
  static const MqttOptions none;
  const MqttOptions* m = face_settings<MqttOptions>(faces, kName);
  return m ? *m : none;
}

// A non-const FaceSettings picks this overload, which gives merge() and reloaded() a reference
// they can write through.
MqttOptions& mqtt_options(FaceSettings& faces) { return face_settings_made<MqttOptions>(faces, kName); }

const MqttSection* mqtt_section(const FaceSettings& sections) { return face_settings<MqttSection>(sections, kName); }

}  // namespace tempbus
