#pragma once
// Line input a keystroke at a time, so that a screen with its own pacing
// reads an answer across its passes while the loop serves everything else.
// What it shows and takes is the console's line input: the prompt unchanged,
// the echo, Backspace, Enter to the next row, and an invalid entry refused
// with "Korrigieren Sie die Eingabe" ("Überlauf" first for a number beyond 16
// bits) and the prompt asked again on the next row.
#include <cstdint>
#include <string>
#include <string_view>

namespace tempbus {

class Console;

class LineInput {
 public:
  enum class Kind : uint8_t { text, number };

  // Prints the prompt; until the answer is taken the keyboard queue keeps
  // every keystroke, so a pasted line is kept whole.
  void start(Console& con, std::string_view prompt, Kind kind = Kind::text);
  // Takes at most one keystroke: a poll of an empty keyboard sleeps as inkey's
  // does. True once Enter has given a valid answer.
  bool step();
  bool reading() const { return con_ != nullptr; }
  // The answer: a text without its quotes or trailing blanks, or a number
  // (an empty entry gives 0).
  const std::string& text() const { return text_; }
  int16_t number() const { return number_; }

 private:
  bool take_answer();  // false after refusing the line

  Console* con_ = nullptr;
  std::string prompt_;
  Kind kind_ = Kind::text;
  std::string line_;
  std::string text_;
  int16_t number_ = 0;
};

}  // namespace tempbus
