#include "config/toml_depth.h"

#include <string>
#include <vector>

#include "config/config.h"

namespace tempbus {
namespace {

// One pass over the text that knows where a name stands (at the start of a
// line, in a header, after '{' or ',' of an inline table) and where a value
// does, and skips strings and comments whole, so that a '.', '[' or '{'
// inside them is never counted. It is lenient: whatever TOML does not allow
// is stepped over, never taken as an end, so that every place the parser
// could reach has been measured.
class DepthScan {
 public:
  DepthScan(std::string_view text, int max_depth) : text_(text), max_(max_depth) {}

  std::optional<ConfigProblem> run() {
    while (!problem_ && !at_end()) step();
    return problem_;
  }

 private:
  enum class Want { name, value, rest };
  struct Open {
    bool array;  // else an inline table
    int depth;   // of its elements (an array's) or of the table (an inline table's)
  };

  bool at_end(std::size_t ahead = 0) const { return i_ + ahead >= text_.size(); }
  char peek(std::size_t ahead = 0) const { return at_end(ahead) ? '\0' : text_[i_ + ahead]; }

  // One byte on; the column counts characters, as the parser's does.
  void advance() {
    const char c = text_[i_++];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if (at_end() || (static_cast<unsigned char>(text_[i_]) & 0xC0) != 0x80) {
      ++column_;
    }
  }

  static bool structural(char c) {
    switch (c) {
      case ' ': case '\t': case '\r': case '\n': case '#': case '=': case '.': case ',':
      case '[': case ']': case '{': case '}': case '"': case '\'':
        return true;
      default:
        return false;
    }
  }
  bool at_bare() const { return !at_end() && !structural(peek()); }
  void skip_blanks() {
    while (peek() == ' ' || peek() == '\t') advance();
  }

  // A string from its opening quote to its end; a one-line string that is
  // not closed ends at the line's end.
  void skip_string() {
    const char quote = peek();
    const bool escapes = quote == '"';
    if (peek(1) == quote && peek(2) == quote) {
      for (int k = 0; k < 3; ++k) advance();
      while (!at_end()) {
        if (escapes && peek() == '\\') {
          advance();
          if (!at_end()) advance();
        } else if (peek() == quote && peek(1) == quote && peek(2) == quote) {
          for (int k = 0; k < 3; ++k) advance();
          // Up to two quotes more belong to the text before the end.
          for (int k = 0; k < 2 && peek() == quote; ++k) advance();
          return;
        } else {
          advance();
        }
      }
      return;
    }
    advance();
    while (!at_end() && peek() != '\n') {
      if (escapes && peek() == '\\') {
        advance();
        if (!at_end() && peek() != '\n') advance();
      } else if (peek() == quote) {
        advance();
        return;
      } else {
        advance();
      }
    }
  }

  void too_deep(int line, int column) {
    problem_ = ConfigProblem{line, column,
                             "nested more than " + std::to_string(max_) +
                                 " levels deep; each part of a dotted name and each array is one level"};
  }

  // A dotted name below `base`: each part one level deeper. The depth of its
  // last part, or `base` when no name stands here.
  int name(int base) {
    int depth = base;
    for (;;) {
      skip_blanks();
      const int line = line_;
      const int column = column_;
      if (peek() == '"' || peek() == '\'') {
        skip_string();
      } else if (at_bare()) {
        while (at_bare()) advance();
      } else {
        return depth;
      }
      if (++depth > max_) {
        too_deep(line, column);
        return depth;
      }
      skip_blanks();
      if (peek() != '.') return depth;
      advance();
    }
  }

  void open(bool array) {
    const int depth = array ? value_depth_ + 1 : value_depth_;
    if (depth > max_) return too_deep(line_, column_);
    advance();
    open_.push_back(Open{array, depth});
    value_depth_ = depth;
    want_ = array ? Want::value : Want::name;
  }

  void close() {
    advance();
    open_.pop_back();
    value_depth_ = open_.empty() ? table_depth_ : open_.back().depth;
    want_ = Want::rest;
  }

  bool in_array() const { return !open_.empty() && open_.back().array; }
  bool in_inline_table() const { return !open_.empty() && !open_.back().array; }

  void step() {
    const char c = peek();
    if (c == ' ' || c == '\t' || c == '\r') return advance();
    if (c == '\n') {
      advance();
      if (open_.empty()) want_ = Want::name;
      return;
    }
    if (c == '#') {
      while (!at_end() && peek() != '\n') advance();
      return;
    }
    switch (want_) {
      case Want::name: {
        if (open_.empty() && c == '[') {
          // A header: [a.b] or [[a.b]], whose array of tables is one level more.
          advance();
          int base = 0;
          if (peek() == '[') {
            advance();
            base = 1;
          }
          table_depth_ = value_depth_ = name(base);
          want_ = Want::rest;
          return;
        }
        if (in_inline_table() && c == '}') return close();
        const std::size_t before = i_;
        value_depth_ = name(open_.empty() ? table_depth_ : open_.back().depth);
        if (i_ == before) {
          want_ = Want::rest;  // no name here: the rest steps over it
          return;
        }
        skip_blanks();
        if (peek() == '=') {
          advance();
          want_ = Want::value;
        } else {
          want_ = Want::rest;
        }
        return;
      }
      case Want::value:
        if (c == '"' || c == '\'') {
          skip_string();
          want_ = Want::rest;
        } else if (c == '[' || c == '{') {
          open(c == '[');
        } else if (at_bare() || c == '.') {
          // A number, a date, true or false: up to what ends a value.
          while (at_bare() || peek() == '.') advance();
          want_ = Want::rest;
        } else {
          want_ = Want::rest;
        }
        return;
      case Want::rest:
        if (c == ',') {
          advance();
          if (in_array()) want_ = Want::value;
          else if (in_inline_table()) want_ = Want::name;
        } else if (c == ']' && in_array()) {
          close();
        } else if (c == '}' && in_inline_table()) {
          close();
        } else if (c == '"' || c == '\'') {
          skip_string();
        } else if (c == '[' || c == '{') {
          open(c == '[');
        } else {
          advance();
        }
        return;
    }
  }

  std::string_view text_;
  int max_;
  std::size_t i_ = 0;
  int line_ = 1;
  int column_ = 1;
  Want want_ = Want::name;
  int table_depth_ = 0;  // of the last header's table
  int value_depth_ = 0;  // of the value being read
  std::vector<Open> open_;  // never more than max_ deep
  std::optional<ConfigProblem> problem_;
};

}  // namespace

std::optional<ConfigProblem> nesting_problem(std::string_view text, int max_depth) {
  return DepthScan(text, max_depth).run();
}

}  // namespace tempbus
