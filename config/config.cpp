#include "config/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>

#include <toml++/toml.h>

#include "bridge/mqtt_options.h"
#include "config/toml_depth.h"
#include "link/core.h"
#include "platform/cp437.h"
#include "platform/device_address.h"
#include "platform/errors.h"
#include "platform/listen_address.h"

namespace tempbus {
namespace {

// The edits (a character put in, taken out or replaced) that make `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The known word nearest to an unknown one, when it is near enough to be the
// one meant: at most two edits, or half the known word's length, and never
// one edit for each character of the longer word (nothing alike).
template <typename Words>
std::optional<std::string_view> nearest(std::string_view unknown, const Words& known) {
  std::optional<std::string_view> best;
  std::size_t best_distance = 0;
  for (std::string_view word : known) {
    const std::size_t d = edit_distance(unknown, word);
    if (d > std::max<std::size_t>(2, word.size() / 2) || d >= std::max(unknown.size(), word.size())) continue;
    if (!best || d < best_distance) {
      best = word;
      best_distance = d;
    }
  }
  return best;
}

// A number as short as it reads back ("0.1", "1e+308", "-0").
std::string shortest_text(double v) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

// Reads the keys of one table: each getter takes its key off the list, and
// what is left at the end is unknown.
class Reader {
 public:
  Reader(const toml::table& table, std::string section, ConfigRead& out, bool owner_only)
      : table_(table), section_(std::move(section)), out_(out), owner_only_(owner_only) {}

  bool owner_only() const { return owner_only_; }
  bool has(std::string_view key) const { return table_.contains(key); }
  const toml::source_region& where() const { return table_.source(); }

  void problem(const toml::source_region& where, std::string message) {
    out_.problems.push_back(ConfigProblem{static_cast<int>(where.begin.line), static_cast<int>(where.begin.column),
                                          std::move(message)});
  }

  const toml::node* take(std::string_view key) {
    taken_.insert(std::string(key));
    return table_.get(key);
  }

  std::string name_of(std::string_view key) const { return section_ + "." + std::string(key); }

  void text(std::string_view key, std::optional<std::string>& into) {
    if (const toml::node* n = take(key)) {
      if (const auto* v = n->as_string()) into = v->get();
      else wrong_type(*n, key, "a string");
    }
  }

  void boolean(std::string_view key, std::optional<bool>& into) {
    if (const toml::node* n = take(key)) {
      if (const auto* v = n->as_boolean()) into = v->get();
      else wrong_type(*n, key, "true or false");
    }
  }

  void whole(std::string_view key, std::optional<int>& into, int low, int high) {
    if (const toml::node* n = take(key)) {
      const auto* v = n->as_integer();
      if (!v) return wrong_type(*n, key, "a whole number");
      if (v->get() < low || v->get() > high)
        return problem(n->source(), name_of(key) + " must be " + std::to_string(low) + ".." + std::to_string(high) +
                                        ", not " + std::to_string(v->get()));
      into = static_cast<int>(v->get());
    }
  }

  void number(std::string_view key, std::optional<double>& into) {
    if (const toml::node* n = take(key)) {
      if (const auto* i = n->as_integer()) into = static_cast<double>(i->get());
      else if (const auto* f = n->as_floating_point()) into = f->get();
      else wrong_type(*n, key, "a number");
    }
  }

  // A value that the caller found wrong after reading it.
  void refuse(std::string_view key, const std::string& message) {
    if (const toml::node* n = table_.get(key)) problem(n->source(), name_of(key) + ": " + message);
  }

  // Every getter takes its key whether it stands or not, so the keys taken
  // are the section's known keys.
  void unknown_keys() {
    for (auto&& [key, node] : table_) {
      if (taken_.contains(std::string(key.str()))) continue;
      std::string message = "unknown key " + name_of(key.str());
      if (const auto meant = nearest(key.str(), taken_)) message += " (did you mean " + name_of(*meant) + "?)";
      problem(key.source(), message);
    }
  }

 private:
  void wrong_type(const toml::node& n, std::string_view key, std::string_view wanted) {
    problem(n.source(), name_of(key) + " must be " + std::string(wanted));
  }

  const toml::table& table_;
  std::string section_;
  ConfigRead& out_;
  bool owner_only_;
  std::set<std::string> taken_;
};

void check_device(Reader& r, std::string_view key, const std::optional<std::string>& device) {
  if (!device) return;
  try {
    parse_device(*device);
  } catch (const OperationError& e) {
    r.refuse(key, e.what());
  }
}

void read_line(Reader& r, Config& c) {
  r.text("device", c.line.device);
  r.text("device2", c.line.device2);
  r.boolean("echo", c.line.echo);
  r.boolean("rs485", c.line.rs485);
  r.boolean("cts", c.line.cts);
  check_device(r, "device", c.line.device);
  check_device(r, "device2", c.line.device2);
}

void read_bus(Reader& r, Config& c) { r.whole("channels", c.bus.channels, 1, kMaxChannels); }

void read_console(Reader& r, Config& c) {
  std::optional<std::string> language;
  r.text("language", language);
  if (language == "de") c.console.language = Language::de;
  else if (language == "en") c.console.language = Language::en;
  else if (language) r.refuse("language", "must be \"de\" or \"en\", not \"" + *language + "\"");
  r.whole("port", c.console.port, 1, 2);
  r.whole("last_channel", c.console.last_channel, 1, kMaxChannels);
}

void read_mqtt(Reader& r, Config& c) {
  Config::Mqtt& m = c.mqtt;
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
  if (m.deadband && !(*m.deadband >= 0)) r.refuse("deadband", "must be 0 or more");
  if (m.url) {
    try {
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
                             c.path + ", or put \"user:password\" in the file that auth names");
  if (m.password && m.auth) r.refuse("password", "give either auth or user and password, not both");
  if (m.password && !m.user) r.refuse("password", "needs user");
  if (m.user && !m.password) r.refuse("user", "needs password");
}

// The pace of the poll cycle, within the limits the command line keeps.
void read_poll(Reader& r, Config& c) {
  Config::Poll& p = c.poll;
  std::optional<std::string> pace;
  r.text("pace", pace);
  if (pace) {
    p.pace = pace_named(*pace);
    if (!p.pace) r.refuse("pace", "must be \"tick\" or \"line\", not \"" + *pace + "\"");
  }
  std::optional<double> timeout;
  r.number("reply_timeout", timeout);
  if (timeout) {
    if (reply_timeout_fits(*timeout)) p.reply_timeout = timeout;
    else r.refuse("reply_timeout", "must be more than 0 and at most " + std::to_string(kReplyTimeoutMax) + " seconds");
  }
  r.whole("gap_ms", p.gap_ms, 0, kGapMsMax);
  r.whole("param_every", p.param_every, 1, kParamEveryMax);
}

// Where a face listens: "ADDR:PORT", or a port alone (as text or as a number)
// on this machine only, checked as the command line checks it.
void read_listen(Reader& r, ListenAddress& into) {
  const toml::node* n = r.take("listen");
  if (!n) return;
  std::string text;
  if (const auto* s = n->as_string()) text = s->get();
  else if (const auto* i = n->as_integer()) text = std::to_string(i->get());
  else return r.problem(n->source(), r.name_of("listen") + " must be \"[ADDR:]PORT\" or a port number");
  try {
    into = parse_listen_address(text);
  } catch (const OperationError& e) {
    r.refuse("listen", e.what());
  }
}

void read_modbus(Reader& r, Config& c) {
  ModbusOptions& m = c.modbus.emplace();
  read_listen(r, m.listen);
  std::optional<int> unit;
  r.whole("unit", unit, kModbusUnitFirst, kModbusUnitLast);
  if (unit) m.unit = *unit;
  std::optional<bool> write;
  r.boolean("write", write);
  if (write) m.write = *write;
  std::optional<std::string> order;
  r.text("float_order", order);
  if (order) {
    if (const auto o = float_order_named(*order)) m.float_order = *o;
    else r.refuse("float_order", "must be \"abcd\", \"cdab\", \"badc\" or \"dcba\", not \"" + *order + "\"");
  }
}

void read_metrics(Reader& r, Config& c) { read_listen(r, c.metrics.emplace().listen); }

void read_history(Reader& r, Config& c) {
  Config::History& h = c.history;
  r.text("file", h.file);
  if (h.file && h.file->empty()) r.refuse("file", "must name a file");
  r.whole("retention_days", h.retention_days, 1, 36500);
  r.whole("max_mb", h.max_mb, 1, 1 << 20);
  r.number("deadband", h.deadband);
  if (h.deadband && !(*h.deadband >= 0 && *h.deadband <= 4095)) r.refuse("deadband", "must be 0..4095");
}

// Why `name` cannot be a channel's name, or empty.
std::string name_fault(const std::string& name) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < name.size()) {
    const char32_t cp = next_utf8(name, i);
    ++count;
    if (cp < 32 || cp == 127) return "holds a control character";
    // The parameter file quotes the name.
    if (cp == '"') return "must not hold a \"";
    if (!unicode_to_cp437(cp)) {
      std::string ch;
      append_utf8(ch, cp);
      return "\"" + ch + "\" cannot be written to a parameter file (its code page has no such character)";
    }
  }
  if (count > kNameLength)
    return "\"" + name + "\" is longer than " + std::to_string(kNameLength) + " characters";
  return {};
}

void read_channel(Reader& r, Config& c) {
  ChannelConfig ch;
  std::optional<int> number;
  r.whole("number", number, 1, kMaxChannels);
  r.text("name", ch.name);
  std::optional<double> scale;
  r.number("scale", scale);
  std::optional<std::string> unit;
  r.text("unit", unit);
  std::optional<bool> publish;
  r.boolean("publish", publish);
  if (!r.has("number")) r.problem(r.where(), "[[channel]] needs number");
  if (number) {
    ch.number = *number;
    // [bus] is read before the channels (without it the bus has all 32);
    // the bus polls whole modules.
    if (const std::optional<int> polled = c.bus.channels) {
      const int last = last_channel_for(*polled);
      if (*number > last)
        r.refuse("number", "channel " + std::to_string(*number) + " is beyond the bus: [bus] channels = " +
                               std::to_string(*polled) + " polls channels 1.." + std::to_string(last) +
                               (last != *polled ? " (whole modules of four)" : ""));
    }
    const bool again = std::any_of(c.channels.begin(), c.channels.end(),
                                   [&](const ChannelConfig& o) { return o.number == *number; });
    if (again) r.refuse("number", "channel " + std::to_string(*number) + " is configured twice");
  }
  if (ch.name) {
    if (const std::string fault = name_fault(*ch.name); !fault.empty()) r.refuse("name", fault);
  }
  if (scale) {
    const double size = std::fabs(*scale);
    if (std::isfinite(*scale) && size >= kScaleLeast && size <= kScaleMost) ch.settings.scale = *scale;
    else
      r.refuse("scale", "must be " + shortest_text(kScaleLeast) + ".." + shortest_text(kScaleMost) + " or " +
                            shortest_text(-kScaleMost) + ".." + shortest_text(-kScaleLeast) + ", not " +
                            shortest_text(*scale));
  }
  if (unit) ch.settings.unit = *unit;
  if (publish) ch.settings.publish = *publish;
  if (number) c.channels.push_back(ch);
}

// The sections of the file: a single table each, or an array of tables
// ([[channel]]). A new section is one more entry and one more function.
struct Section {
  std::string_view name;
  bool many;
  void (*read)(Reader&, Config&);
};

constexpr Section kSections[] = {
    {"line", false, read_line},   {"bus", false, read_bus},       {"console", false, read_console},
    {"mqtt", false, read_mqtt},   {"modbus", false, read_modbus}, {"metrics", false, read_metrics},
    {"poll", false, read_poll},   {"history", false, read_history},
    {"channel", true, read_channel},
};

const Section* find_section(std::string_view name) {
  for (const Section& s : kSections)
    if (s.name == name) return &s;
  return nullptr;
}

constexpr auto kSectionNames = [] {
  std::array<std::string_view, std::size(kSections)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kSections[i].name;
  return names;
}();

std::string too_large(std::size_t size) {
  return "is " + std::to_string(size) + " bytes; a configuration file may be at most " +
         std::to_string(kConfigMaxBytes) + " bytes (1 MiB)";
}

}  // namespace

ConfigRead read_config(std::string_view text, std::string_view path, bool owner_only) {
  ConfigRead out;
  out.config.path = std::string(path);
  // The parser sees only a text of a bounded size and depth.
  if (text.size() > kConfigMaxBytes) {
    out.problems.push_back(ConfigProblem{0, 0, too_large(text.size())});
    return out;
  }
  if (std::optional<ConfigProblem> deep = nesting_problem(text, kConfigMaxDepth)) {
    out.problems.push_back(std::move(*deep));
    return out;
  }
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    out.problems.push_back(ConfigProblem{static_cast<int>(e.source().begin.line),
                                         static_cast<int>(e.source().begin.column), std::string(e.description())});
    return out;
  }
  auto problem = [&](const toml::source_region& where, const std::string& message) {
    out.problems.push_back(
        ConfigProblem{static_cast<int>(where.begin.line), static_cast<int>(where.begin.column), message});
  };
  for (auto&& [key, node] : root) {
    if (find_section(key.str())) continue;
    std::string message = node.is_table() || node.is_array_of_tables() ? "unknown section [" + std::string(key.str()) + "]"
                                                                       : "unknown key " + std::string(key.str());
    if (const auto meant = nearest(key.str(), kSectionNames)) message += " (did you mean [" + std::string(*meant) + "]?)";
    problem(key.source(), message);
  }
  // The sections in the order of the table, whatever the file's: a section
  // may rely on one before it ([[channel]] on [bus]).
  for (const Section& section : kSections) {
    const toml::node* node = root.get(section.name);
    if (!node) continue;
    const std::string name(section.name);
    if (section.many) {
      const toml::array* tables = node->as_array();
      if (!tables || !node->is_array_of_tables()) {
        problem(node->source(), "[[" + name + "]] must be a list of tables");
        continue;
      }
      for (const toml::node& t : *tables) {
        Reader r(*t.as_table(), name, out, owner_only);
        section.read(r, out.config);
        r.unknown_keys();
      }
    } else {
      const toml::table* table = node->as_table();
      if (!table) {
        problem(node->source(), "[" + name + "] must be a table");
        continue;
      }
      Reader r(*table, name, out, owner_only);
      section.read(r, out.config);
      r.unknown_keys();
    }
  }
  std::stable_sort(out.problems.begin(), out.problems.end(), [](const ConfigProblem& a, const ConfigProblem& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  return out;
}

ConfigRead load_config(const std::string& path) {
  const auto unusable = [&path](std::string why) {
    ConfigRead out;
    out.config.path = path;
    out.problems.push_back(ConfigProblem{0, 0, std::move(why)});
    return out;
  };
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return unusable(std::string("cannot be read: ") + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return unusable("is not a regular file");
  // A file too large is refused by its size, unread (serve reads it again on
  // SIGHUP, between two exchanges of the poll cycle).
  if (static_cast<std::uintmax_t>(info.st_size) > kConfigMaxBytes)
    return unusable(too_large(static_cast<std::size_t>(info.st_size)));
  std::ifstream in(path, std::ios::binary);
  if (!in) return unusable(std::string("cannot be read: ") + std::strerror(errno));
  // One byte past the limit at most, should the file have grown since.
  std::string text(kConfigMaxBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return unusable("cannot be read");
  text.resize(static_cast<std::size_t>(in.gcount()));
  const bool owner_only = (info.st_mode & (S_IRGRP | S_IROTH)) == 0;
  return read_config(text, path, owner_only);
}

std::string problems_text(const ConfigRead& read) {
  std::string s;
  for (const ConfigProblem& p : read.problems) {
    s += read.config.path;
    if (p.line > 0) s += ":" + std::to_string(p.line) + ":" + std::to_string(p.column);
    s += ": " + p.message + "\n";
  }
  return s;
}

void apply_channels(const Config& config, State& st, ChannelSettingsTable& settings) {
  for (int ch = 1; ch <= kMaxChannels; ++ch) {
    if (ch <= st.last_chan) st.chan_name[static_cast<std::size_t>(ch)] = default_channel_name(ch);
    settings[static_cast<std::size_t>(ch)] = ChannelSettings{};
  }
  for (const ChannelConfig& c : config.channels) {
    if (c.name) {
      st.chan_name[static_cast<std::size_t>(c.number)] = table_name(utf8_to_cp437(*c.name));
    }
    settings[static_cast<std::size_t>(c.number)] = c.settings;
  }
}

}  // namespace tempbus
