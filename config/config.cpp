/*
 * Reads a bus's TOML settings into a Config and gathers the mistakes as located problems, so that
 * one run can name many of them. On disk the path starts in load_config, which vets the file and
 * passes its text to read_config; that bounds and parses the text, then walks a table of sections.
 * Each section's function pulls its keys through a SectionReader, which is handed the shared
 * ConfigRead. The table's order matters, because channels are checked against the bus. A caller
 * has to look at ok() before it gives the Config to apply_channels, which uses the channel numbers
 * as indexes unchecked.
 */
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

#include "config/toml_depth.h"
#include "link/core.h"
#include "platform/cp437.h"
#include "platform/device_address.h"
#include "platform/errors.h"

namespace tempbus {
namespace {

// A number as short as it reads back ("0.1", "1e+308", "-0").
std::string shortest_text(double v) {
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // the buffer cannot run out. to_chars writes no terminator; the end pointer it returns bounds
  // the string.
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

using Reader = SectionReader;

void check_device(Reader& r, std::string_view key, const std::optional<std::string>& device) {
  if (!device) return;
  try {
    // Called only for its check, the result is dropped. The exception becomes a problem at this
    // key, so the remaining keys and sections are still read.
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
  // An empty optional compares unequal to any text, so an absent key passes both tests and the
  // last one, and the language stays unset.
  if (language == "de") c.console.language = Language::de;
  else if (language == "en") c.console.language = Language::en;
  else if (language) r.refuse("language", "must be \"de\" or \"en\", not \"" + *language + "\"");
  r.whole("port", c.console.port, 1, 2);
  r.whole("last_channel", c.console.last_channel, 1, kMaxChannels);
}

// The pace of the poll cycle, within the limits the command line keeps.
void read_poll(Reader& r, Config& c) {
  Config::Poll& p = c.poll;
  std::optional<std::string> pace;
  r.text("pace", pace);
  if (pace) {
    // An unknown name leaves p.pace empty, and that same empty result triggers the refusal.
    p.pace = pace_named(*pace);
    if (!p.pace) r.refuse("pace", "must be \"tick\" or \"line\", not \"" + *pace + "\"");
  }
  std::optional<double> timeout;
  r.number("reply_timeout", timeout);
  if (timeout) {
    // The value waits in a local until it fits, so p.reply_timeout never holds one that was
    // refused.
    if (reply_timeout_fits(*timeout)) p.reply_timeout = timeout;
    else r.refuse("reply_timeout", "must be more than 0 and at most " + std::to_string(kReplyTimeoutMax) + " seconds");
  }
  r.whole("gap_ms", p.gap_ms, 0, kGapMsMax);
  r.whole("param_every", p.param_every, 1, kParamEveryMax);
}

void read_history(Reader& r, Config& c) {
  Config::History& h = c.history;
  r.text("file", h.file);
  if (h.file && h.file->empty()) r.refuse("file", "must name a file");
  r.whole("retention_days", h.retention_days, 1, 36500);
  r.whole("max_mb", h.max_mb, 1, 1 << 20);
  r.number("deadband", h.deadband);
  // The negated range also refuses nan, which TOML allows: both comparisons are false for it, so a
  // test for below 0 or above 4095 would let it through.
  if (h.deadband && !(*h.deadband >= 0 && *h.deadband <= 4095)) r.refuse("deadband", "must be 0..4095");
}

// Why `name` cannot be a channel's name, or empty.
std::string name_fault(const std::string& name) {
  // next_utf8 moves i past a whole character, so count is in characters, not bytes: "é" adds 1
  // although it takes two bytes. Code page 437 uses one byte per character, so count is also the
  // length the name has there.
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
  // Judged after the loop, so a name that is both too long and holds a bad character is reported
  // for the character.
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
  // Asks whether the key is there, not whether a value came out of it, so a number that was turned
  // down is not also called missing.
  if (!r.has("number")) r.problem(r.where(), "[[channel]] needs number");
  if (number) {
    ch.number = *number;
    // [bus] is read before the channels (without it the bus has all 32);
    // the bus polls whole modules.
    if (const std::optional<int> polled = c.bus.channels) {
      // With channels = 6 the bus polls two modules of four, so last is 8: channel 7 is accepted
      // and channel 9 refused.
      const int last = last_channel_for(*polled);
      if (*number > last)
        r.refuse("number", "channel " + std::to_string(*number) + " is beyond the bus: [bus] channels = " +
                               std::to_string(*polled) + " polls channels 1.." + std::to_string(last) +
                               (last != *polled ? " (whole modules of four)" : ""));
    }
    // Looks only at channels already in the list, so it must run before the push_back below or
    // each channel would clash with itself.
    const bool again = std::any_of(c.channels.begin(), c.channels.end(),
                                   [&](const ChannelConfig& o) { return o.number == *number; });
    if (again) r.refuse("number", "channel " + std::to_string(*number) + " is configured twice");
  }
  if (ch.name) {
    if (const std::string fault = name_fault(*ch.name); !fault.empty()) r.refuse("name", fault);
  }
  if (scale) {
    // One test on the size covers both signs: -2 has size 2 and passes, while 0 lies below
    // kScaleLeast and is refused. A refused scale leaves the default in place.
    const double size = std::fabs(*scale);
    if (std::isfinite(*scale) && size >= kScaleLeast && size <= kScaleMost) ch.settings.scale = *scale;
    else
      r.refuse("scale", "must be " + shortest_text(kScaleLeast) + ".." + shortest_text(kScaleMost) + " or " +
                            shortest_text(-kScaleMost) + ".." + shortest_text(-kScaleLeast) + ", not " +
                            shortest_text(*scale));
  }
  // Copied only when given, so an absent key keeps the default of ChannelSettings.
  if (unit) ch.settings.unit = *unit;
  if (publish) ch.settings.publish = *publish;
  // A channel with a refused name or scale still joins the list, so that a later entry with the
  // same number is found as a duplicate.
  if (number) c.channels.push_back(ch);
}

// The sections of the file: a single table each, or an array of tables
// ([[channel]]). A new section is one more entry and one more function; a
// face's section is its descriptor's, read after the bus's own and before
// the channels.
struct Section {
  std::string_view name;
  bool many;
  // Null in a face's entry, which is read through its descriptor instead; read_section therefore
  // has to test face before it calls this.
  void (*read)(Reader&, Config&);
  const FaceDescriptor* face = nullptr;
};

constexpr Section kOwnSections[] = {
    {"line", false, read_line}, {"bus", false, read_bus}, {"console", false, read_console}};
constexpr Section kLaterSections[] = {
    {"poll", false, read_poll},
    {"history", false, read_history},
    {"channel", true, read_channel},
};

std::vector<Section> sections_with(FaceList faces) {
  std::vector<Section> all(std::begin(kOwnSections), std::end(kOwnSections));
  // The entry borrows the descriptor and its name, so the faces must outlive the list.
  for (const FaceDescriptor* f : faces) all.push_back(Section{f->name, false, nullptr, f});
  all.insert(all.end(), std::begin(kLaterSections), std::end(kLaterSections));
  return all;
}

const Section* find_section(const std::vector<Section>& sections, std::string_view name) {
  for (const Section& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

void read_section(const Section& section, Reader& r, Config& c) {
  if (section.face) {
    // The face's settings are looked up by name only here, and read_config gets here only for a
    // section that stands in the file.
    if (section.face->read_section) section.face->read_section(r, c.faces[std::string(section.name)]);
  }
  else section.read(r, c);
}

std::string too_large(std::size_t size) {
  return "is " + std::to_string(size) + " bytes; a configuration file may be at most " +
         std::to_string(kConfigMaxBytes) + " bytes (1 MiB)";
}

}  // namespace

ConfigRead read_config(std::string_view text, std::string_view path, bool owner_only, FaceList faces) {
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
  // Up to here a mistake ends the reading at once, since there is no tree to check. From here on
  // problems are added and the walk goes on.
  auto problem = [&](const toml::source_region& where, const std::string& message) {
    out.problems.push_back(
        ConfigProblem{static_cast<int>(where.begin.line), static_cast<int>(where.begin.column), message});
  };
  const std::vector<Section> sections = sections_with(faces);
  std::vector<std::string_view> section_names;
  for (const Section& section : sections) section_names.push_back(section.name);
  for (auto&& [key, node] : root) {
    // Only top-level names are judged in this loop; keys inside a section are left to
    // unknown_keys.
    if (find_section(sections, key.str())) continue;
    std::string message = node.is_table() || node.is_array_of_tables() ? "unknown section [" + std::string(key.str()) + "]"
                                                                       : "unknown key " + std::string(key.str());
    if (const auto meant = nearest_word(key.str(), section_names)) message += " (did you mean [" + *meant + "]?)";
    problem(key.source(), message);
  }
  // The sections in the order of the table, whatever the file's: a section
  // may rely on one before it ([[channel]] on [bus]).
  for (const Section& section : sections) {
    const toml::node* node = root.get(section.name);
    if (!node) continue;
    const std::string name(section.name);
    if (section.many) {
      const toml::array* tables = node->as_array();
      // A single [channel] table fails the first test, and a plain list such as channel = [1, 2]
      // fails the second. Together they make sure that as_table below gives a table for each
      // element.
      if (!tables || !node->is_array_of_tables()) {
        problem(node->source(), "[[" + name + "]] must be a list of tables");
        continue;
      }
      for (const toml::node& t : *tables) {
        Reader r(*t.as_table(), name, out, owner_only);
        read_section(section, r, out.config);
        // Has to follow read_section: the section's function is what tells the reader which keys
        // are known.
        r.unknown_keys();
      }
    } else {
      const toml::table* table = node->as_table();
      if (!table) {
        problem(node->source(), "[" + name + "] must be a table");
        continue;
      }
      Reader r(*table, name, out, owner_only);
      read_section(section, r, out.config);
      r.unknown_keys();
    }
  }
  // Problems were added in the order of the section table, so they are sorted by position. The
  // stable sort keeps several problems at one place in the order they were found.
  std::stable_sort(out.problems.begin(), out.problems.end(), [](const ConfigProblem& a, const ConfigProblem& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  return out;
}

ConfigRead load_config(const std::string& path, FaceList faces) {
  const auto unusable = [&path](std::string why) {
    ConfigRead out;
    out.config.path = path;
    out.problems.push_back(ConfigProblem{0, 0, std::move(why)});
    return out;
  };
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return unusable(std::string("cannot be read: ") + std::strerror(errno));
  // Settled before the file is opened, because opening a named pipe to read can block until a
  // writer comes.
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
  // Reaching the end before the buffer is full is the normal case and sets the stream's eof and
  // fail bits, so only bad() tells a real read error.
  if (in.bad()) return unusable("cannot be read");
  // Cuts off the unused zero bytes. A file that grew past the limit leaves 1048577 bytes, one more
  // than read_config accepts, and is refused there.
  text.resize(static_cast<std::size_t>(in.gcount()));
  // Mode 0600 counts as the owner's alone, 0640 or 0644 does not.
  const bool owner_only = (info.st_mode & (S_IRGRP | S_IROTH)) == 0;
  return read_config(text, path, owner_only, faces);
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
  // Everything goes back to its default first, so a channel that an earlier configuration named
  // does not keep its old name or settings. Settings are reset for the whole table, names only up
  // to last_chan.
  for (int ch = 1; ch <= kMaxChannels; ++ch) {
    if (ch <= st.last_chan) st.chan_name[static_cast<std::size_t>(ch)] = default_channel_name(ch);
    settings[static_cast<std::size_t>(ch)] = ChannelSettings{};
  }
  for (const ChannelConfig& c : config.channels) {
    if (c.name) {
      // name_fault has already refused characters outside the code page, so this conversion loses
      // nothing.
      st.chan_name[static_cast<std::size_t>(c.number)] = table_name(utf8_to_cp437(*c.name));
    }
    settings[static_cast<std::size_t>(c.number)] = c.settings;
  }
}

}  // namespace tempbus
