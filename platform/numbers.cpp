/*
 * Converts doubles to text and back, rounds to 16 bits and cuts or trims strings. The decimal
 * reader first collects the digits without their inner blanks, then hands the result to strtod,
 * while hex and octal take a path of their own. The reader reports how far it got, so a caller can
 * continue from that index; nothing is kept between calls.
 */
#include "platform/numbers.h"

#include <cmath>
#include <cstdlib>

#include "platform/errors.h"

namespace tempbus {

int16_t to_int16(double v) {
  // NaN compares false with both limits below, so it needs its own test.
  if (std::isnan(v)) throw OperationError("overflow");
  double r = std::nearbyint(v);  // the default rounding mode: halves to even
  // Tested after rounding: 32767.4 passes as 32767, while 32767.5 rounds to 32768 and throws.
  if (r < -32768.0 || r > 32767.0) throw OperationError("overflow");
  return static_cast<int16_t>(r);
}

std::string number_text(double v) {
  std::string sign = v < 0 ? "-" : " ";
  double a = std::fabs(v);
  // Below 1e15 a whole double is exact and fits long long; 1e15 itself goes through %G and prints
  // as 1E+15.
  if (a == std::floor(a) && a < 1e15) {
    return sign + std::to_string(static_cast<long long>(a));
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7G", a);
  std::string digits = buf;
  if (digits.rfind("0.", 0) == 0) digits.erase(0, 1);  // ".5", not "0.5"
  return sign + digits;
}

std::string hex_text(int v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  unsigned u = static_cast<unsigned>(v) & 0xFFFFu;
  std::string out;
  // Runs at least once, so 0 gives "0" and not an empty text; -1 was masked to 0xFFFF and gives
  // "FFFF".
  do {
    out.insert(out.begin(), kDigits[u & 0xF]);
    u >>= 4;
  } while (u != 0);
  return out;
}

std::string field_text(int width, double v) {
  // Halves go away from zero here, unlike in to_int16: 2.5 becomes 3, not 2.
  long long n = std::llround(v);
  std::string digits = std::to_string(n < 0 ? -n : n);
  if (n < 0) digits.insert(digits.begin(), '-');
  if (static_cast<int>(digits.size()) > width) return "%" + digits;
  return std::string(static_cast<std::size_t>(width) - digits.size(), ' ') + digits;
}

namespace {

bool is_inner_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "&H" and "&O" numbers: integers of the system, so 16-bit values read signed.
ParsedNumber parse_radix(std::string_view t, std::size_t i, int radix, double sign) {
  ParsedNumber out;
  unsigned long long value = 0;
  std::size_t digits = 0;
  while (i < t.size()) {
    char c = t[i];
    int d = -1;
    if (is_digit(c)) d = c - '0';
    else if (radix == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (radix == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (d < 0 || d >= radix) break;
    // Past 2^40 the value stops growing, so a long run of digits cannot overflow it; the digits
    // are still consumed and counted.
    if (value < (1ull << 40)) value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    ++digits;
    ++i;
  }
  out.end = i;
  out.found = digits > 0;
  double v = static_cast<double>(value);
  // &HFFFF reads as -1, but &H10000 no longer fits 16 bits and stays 65536. The sign is applied
  // afterwards, so -&HFFFF gives 1.
  if (value <= 0xFFFF) v = static_cast<int16_t>(static_cast<uint16_t>(value));
  out.value = sign * v;
  return out;
}

}  // namespace

ParsedNumber parse_number(std::string_view t) {
  ParsedNumber out;
  std::size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n')) ++i;
  double sign = 1;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    sign = t[i] == '-' ? -1 : 1;
    ++i;
  }
  if (i + 1 < t.size() && t[i] == '&') {
    char r = t[i + 1];
    if (r == 'H' || r == 'h') return parse_radix(t, i + 2, 16, sign);
    if (r == 'O' || r == 'o') return parse_radix(t, i + 2, 8, sign);
  }

  std::string clean;
  std::size_t last = i;  // index after the last character belonging to the number
  bool digits = false;
  auto skip_blanks = [&](std::size_t j) {
    while (j < t.size() && is_inner_blank(t[j])) ++j;
    return j;
  };
  // j runs ahead over blanks while last stays behind the last character used: "1 2 X" yields 12
  // with end 3, leaving the blank before X unread.
  std::size_t j = skip_blanks(i);
  while (j < t.size() && is_digit(t[j])) {
    clean += t[j];
    digits = true;
    last = ++j;
    j = skip_blanks(j);
  }
  if (j < t.size() && t[j] == '.') {
    clean += '.';
    last = ++j;
    j = skip_blanks(j);
    while (j < t.size() && is_digit(t[j])) {
      clean += t[j];
      digits = true;
      last = ++j;
      j = skip_blanks(j);
    }
  }
  // A lone "." or a bare sign is no number; end then falls after the leading blanks and sign,
  // before any point.
  if (!digits) {
    out.end = i;
    return out;
  }
  if (j < t.size() && (t[j] == 'E' || t[j] == 'e' || t[j] == 'D' || t[j] == 'd')) {
    std::size_t k = skip_blanks(j + 1);
    // strtod knows no D exponent, so either letter is written as "e".
    std::string exponent = "e";
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) {
      exponent += t[k];
      k = skip_blanks(k + 1);
    }
    bool exp_digits = false;
    std::size_t exp_last = last;
    while (k < t.size() && is_digit(t[k])) {
      exponent += t[k];
      exp_digits = true;
      exp_last = ++k;
      k = skip_blanks(k);
    }
    // An exponent counts only with a digit: "12E+" reads as 12 with end 2, and the E is left to
    // the caller.
    if (exp_digits) {
      clean += exponent;
      last = exp_last;
    }
  }
  out.found = true;
  out.end = last;
  out.value = sign * std::strtod(clean.c_str(), nullptr);
  return out;
}

std::string right(std::string_view s, std::size_t n) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // n.
  return std::string(s.size() <= n ? s : s.substr(s.size() - n));
}

std::string left(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

// Strips spaces only, not tabs, and returns a view into the caller's text, which must outlive it.
std::string_view trim_blanks(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

}  // namespace tempbus
