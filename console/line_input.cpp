#include "console/line_input.h"

#include <cmath>

#include "console/console.h"
#include "platform/numbers.h"

namespace tempbus {
namespace {

constexpr std::string_view kRetry = "Korrigieren Sie die Eingabe";
constexpr char kOverflow[] = "\x9A" "berlauf";  // "Überlauf" in code page 437

bool only_blanks(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t') return false;
  return true;
}

}  // namespace

void LineInput::start(Console& con, std::string_view prompt, Kind kind) {
  con_ = &con;
  prompt_ = std::string(prompt);
  kind_ = kind;
  line_.clear();
  text_.clear();
  number_ = 0;
  con.reading_line_ = true;
  con.print(prompt_);
}

bool LineInput::step() {
  if (con_ == nullptr) return true;
  Console& con = *con_;
  const std::string k = con.inkey();
  if (k.empty() || k[0] == '\0') return false;
  const auto c = static_cast<uint8_t>(k[0]);
  if (c == 13) {
    con.new_line();
    if (take_answer()) {
      con.reading_line_ = false;
      con_ = nullptr;
      return true;
    }
    line_.clear();
    con.print(prompt_);
    return false;
  }
  if (c == 8) {
    // Backspace takes the last character back and blanks its cell, on the
    // row above when the line had wrapped.
    if (line_.empty()) return false;
    line_.pop_back();
    if (con.col_ > 1) {
      --con.col_;
    } else if (con.row_ > 1) {
      --con.row_;
      con.col_ = kScreenCols;
    }
    con.cells_[con.row_ - 1][con.col_ - 1] = Cell{' ', con.fg_, con.bg_};
    return false;
  }
  if (c < 32) return false;
  line_ += static_cast<char>(c);
  con.put_char(c);
  return false;
}

bool LineInput::take_answer() {
  Console& con = *con_;
  if (kind_ == Kind::number) {
    if (only_blanks(line_)) {
      number_ = 0;
      return true;
    }
    ParsedNumber n = parse_number(line_);
    if (n.found && only_blanks(std::string_view(line_).substr(n.end))) {
      double r = std::nearbyint(n.value);
      if (r >= -32768.0 && r <= 32767.0) {
        number_ = to_int16(n.value);
        return true;
      }
      con.print_line(kOverflow);
    }
    con.print_line(kRetry);
    return false;
  }
  // A text starts after leading blanks; in double quotes it runs to the
  // closing one (or the end), else to the first comma, without trailing
  // blanks. Anything but blanks after it refuses the line.
  std::size_t i = 0;
  while (i < line_.size() && (line_[i] == ' ' || line_[i] == '\t' || line_[i] == '\n')) ++i;
  std::string answer;
  std::string_view rest;
  if (i < line_.size() && line_[i] == '"') {
    std::size_t close = line_.find('"', i + 1);
    if (close == std::string::npos) {
      answer = line_.substr(i + 1);
    } else {
      answer = line_.substr(i + 1, close - i - 1);
      rest = std::string_view(line_).substr(close + 1);
    }
  } else {
    std::size_t comma = line_.find(',', i);
    answer = line_.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
    while (!answer.empty() && answer.back() == ' ') answer.pop_back();
    if (comma != std::string::npos) rest = std::string_view(line_).substr(comma);
  }
  if (!only_blanks(rest)) {
    con.print_line(kRetry);
    return false;
  }
  text_ = std::move(answer);
  return true;
}

}  // namespace tempbus
