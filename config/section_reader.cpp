/*
 * Reads one TOML table key by key and gathers what is wrong as problems with line and column
 * instead of throwing, so one pass can report several mistakes. The getters go through take(),
 * which records the key and finds its node; an absent key or a refused value leaves the caller's
 * variable as it was. unknown_keys() holds the table against that record, so it has to run after
 * the getters. Beside the reader stand the edit distance behind its guesses and two helpers that
 * turn settings back into text.
 */
#include "config/section_reader.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <vector>

#include "config/config.h"
#include "platform/errors.h"

namespace tempbus {

// The edits (a character put in, taken out or replaced) that make `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row is enough: before pass i, row[j] holds the edits from the first i-1 characters of `a`
  // to the first j of `b`. "prot" against "port" gives 2, since a swap costs two replacements.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before row[j] is overwritten, because the next column needs the old value as its
      // diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string shown_section(std::string_view header, const toml::table& keys) {
  std::ostringstream s;
  s << header << '\n' << keys << '\n';
  return s.str();
}

std::string float_text(double v) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  std::string s(text, end);
  // to_chars writes 5.0 as "5", which TOML would read as an integer, so it becomes "5.0"; "1e+30"
  // stays as it is.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

SectionReader::SectionReader(const toml::table& table, std::string section, ConfigRead& out, bool owner_only)
    : table_(table), section_(std::move(section)), out_(out), owner_only_(owner_only) {}

const std::string& SectionReader::path() const { return out_.config.path; }

void SectionReader::problem(const toml::source_region& where, std::string message) {
  out_.problems.push_back(ConfigProblem{static_cast<int>(where.begin.line), static_cast<int>(where.begin.column),
                                        std::move(message)});
}

const toml::node* SectionReader::take(std::string_view key) {
  taken_.insert(std::string(key));
  return table_.get(key);
}

void SectionReader::text(std::string_view key, std::optional<std::string>& into) {
  if (const toml::node* n = take(key)) {
    if (const auto* v = n->as_string()) into = v->get();
    else wrong_type(*n, key, "a string");
  }
}

void SectionReader::boolean(std::string_view key, std::optional<bool>& into) {
  if (const toml::node* n = take(key)) {
    if (const auto* v = n->as_boolean()) into = v->get();
    else wrong_type(*n, key, "true or false");
  }
}

void SectionReader::whole(std::string_view key, std::optional<int>& into, int low, int high) {
  if (const toml::node* n = take(key)) {
    const auto* v = n->as_integer();
    if (!v) return wrong_type(*n, key, "a whole number");
    // Compared in the parser's 64 bits, before the cast to int could cut a huge value down into
    // the range.
    if (v->get() < low || v->get() > high)
      return problem(n->source(), name_of(key) + " must be " + std::to_string(low) + ".." + std::to_string(high) +
                                      ", not " + std::to_string(v->get()));
    into = static_cast<int>(v->get());
  }
}

void SectionReader::number(std::string_view key, std::optional<double>& into) {
  if (const toml::node* n = take(key)) {
    // TOML keeps 5 and 5.0 apart as types; both are accepted here.
    if (const auto* i = n->as_integer()) into = static_cast<double>(i->get());
    else if (const auto* f = n->as_floating_point()) into = f->get();
    else wrong_type(*n, key, "a number");
  }
}

void SectionReader::listen(std::string_view key, ListenAddress& into) {
  const toml::node* n = take(key);
  if (!n) return;
  std::string text;
  if (const auto* s = n->as_string()) text = s->get();
  else if (const auto* i = n->as_integer()) text = std::to_string(i->get());
  else return problem(n->source(), name_of(key) + " must be \"[ADDR:]PORT\" or a port number");
  try {
    into = parse_listen_address(text);
  } catch (const OperationError& e) {
    refuse(key, e.what());
  }
}

// Does nothing when the key is absent, as there is no place in the file to point at.
void SectionReader::refuse(std::string_view key, const std::string& message) {
  if (const toml::node* n = table_.get(key)) problem(n->source(), name_of(key) + ": " + message);
}

void SectionReader::unknown_keys() {
  for (auto&& [key, node] : table_) {
    if (taken_.contains(std::string(key.str()))) continue;
    std::string message = "unknown key " + name_of(key.str());
    if (const auto meant = nearest_word(key.str(), taken_)) message += " (did you mean " + name_of(*meant) + "?)";
    problem(key.source(), message);
  }
}

void SectionReader::wrong_type(const toml::node& n, std::string_view key, std::string_view wanted) {
  problem(n.source(), name_of(key) + " must be " + std::string(wanted));
}

}  // namespace tempbus
