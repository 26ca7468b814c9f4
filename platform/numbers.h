#pragma once
// Number formats and number/text conversions: what the console prints and
// reads, and what the parameter file holds.
#include <cstdint>
#include <string>
#include <string_view>

namespace tempbus {

// Rounds to the nearest integer, halves to the even neighbour, and stores it in
// 16 bits; a value outside -32768..32767 is an OperationError ("overflow").
int16_t to_int16(double v);

// A number as text: sign position (blank or "-") and digits, no trailing blank.
// Whole-valued reals print without decimal point.
std::string number_text(double v);

// Upper-case hexadecimal of the value taken as unsigned 16-bit, no leading zeros.
std::string hex_text(int v);

// A number in a field of `width` "#" characters: rounded, right-aligned, "-"
// directly before the digits; a value that needs more room is printed in full
// after a "%".
std::string field_text(int width, double v);

// Result of reading a number from the front of a text.
struct ParsedNumber {
  double value = 0;
  std::size_t end = 0;  // index after the last character taken
  bool found = false;   // false: no number, value 0
};

// Text to number: leading blanks, tabs and line feeds skipped, optional sign,
// then the longest valid number (decimal with fraction and exponent, "&H" hex,
// "&O" octal; hex and octal read as signed 16-bit). Inside a decimal number
// blanks, tabs, line feeds and carriage returns are skipped.
ParsedNumber parse_number(std::string_view text);
inline double text_value(std::string_view text) { return parse_number(text).value; }

// Text helpers on code page 437 strings.
std::string right(std::string_view s, std::size_t n);  // last n characters
std::string left(std::string_view s, std::size_t n);   // first n characters
inline std::string blanks(std::size_t n) { return std::string(n, ' '); }
// Without the leading and trailing blanks that align a field.
std::string_view trim_blanks(std::string_view s);

}  // namespace tempbus
