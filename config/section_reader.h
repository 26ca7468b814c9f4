#pragma once
// The reader of one table of a configuration file: each getter takes its key
// off the table's list and checks its type (and a whole number's range), and
// what no getter took is unknown, named with the nearest key taken as the
// guess. Every section reads its keys with it, the faces' own sections too.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "platform/listen_address.h"

namespace tempbus {

struct ConfigRead;

// The known word nearest to an unknown one, when it is near enough to be the
// one meant: at most two edits, or half the known word's length, and never
// one edit for each character of the longer word (nothing alike).
std::size_t edit_distance(std::string_view a, std::string_view b);
template <typename Words>
std::optional<std::string> nearest_word(std::string_view unknown, const Words& known) {
  std::optional<std::string> best;
  std::size_t best_distance = 0;
  for (std::string_view word : known) {
    const std::size_t d = edit_distance(unknown, word);
    const std::size_t longer = unknown.size() > word.size() ? unknown.size() : word.size();
    if (d > (word.size() / 2 > 2 ? word.size() / 2 : 2) || d >= longer) continue;
    if (!best || d < best_distance) {
      best = std::string(word);
      best_distance = d;
    }
  }
  return best;
}

// A section as `config show` prints it: its header, then its keys.
std::string shown_section(std::string_view header, const toml::table& keys);
// The shortest text that reads back as the same number (0.1, not
// 0.10000000000000001), always with a point or an exponent so that it reads
// back as a float.
std::string float_text(double v);

class SectionReader {
 public:
  SectionReader(const toml::table& table, std::string section, ConfigRead& out, bool owner_only);

  // Whether the file can be read by its owner alone (it may hold a password).
  bool owner_only() const { return owner_only_; }
  // The file's path as given, for messages.
  const std::string& path() const;
  bool has(std::string_view key) const { return table_.contains(key); }
  const toml::source_region& where() const { return table_.source(); }

  void problem(const toml::source_region& where, std::string message);
  // The key's node, taken off the list of unknown keys; null when absent.
  const toml::node* take(std::string_view key);
  // "section.key", for messages.
  std::string name_of(std::string_view key) const { return section_ + "." + std::string(key); }

  void text(std::string_view key, std::optional<std::string>& into);
  void boolean(std::string_view key, std::optional<bool>& into);
  void whole(std::string_view key, std::optional<int>& into, int low, int high);
  void number(std::string_view key, std::optional<double>& into);
  // Where a face listens: "ADDR:PORT", or a port alone (as text or as a
  // number) on this machine only, checked as the command line checks it.
  void listen(std::string_view key, ListenAddress& into);

  // A value that the caller found wrong after reading it.
  void refuse(std::string_view key, const std::string& message);

  // Every getter takes its key whether it stands or not, so the keys taken
  // are the section's known keys.
  void unknown_keys();

 private:
  void wrong_type(const toml::node& n, std::string_view key, std::string_view wanted);

  const toml::table& table_;
  std::string section_;
  ConfigRead& out_;
  bool owner_only_;
  std::set<std::string> taken_;
};

}  // namespace tempbus
