/*
 * Converts whole strings between CP437 and UTF-8, one character at a time by way of its Unicode
 * code point.
 */
#include "platform/cp437.h"

namespace tempbus {

// The lead byte carries the length and the top bits, each following byte six more: 0xFC becomes
// 0xC3 0xBC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string cp437_to_utf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  // Without the cast a char above 0x7F could be negative and index before the table.
  for (char c : cp437) append_utf8(out, kCp437ToUnicode[static_cast<unsigned char>(c)]);
  return out;
}

std::string utf8_to_cp437(std::string_view utf8) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = next_utf8(utf8, i);
    // Control characters pass through as their own codes (Enter is 13).
    if (cp < 0x20 || cp == 0x7F) {
      out += static_cast<char>(cp);
      continue;
    }
    // A broken sequence arrives as U+FFFD, which the table lacks, so it is dropped.
    if (auto b = unicode_to_cp437(cp)) out += static_cast<char>(*b);
  }
  return out;
}

}  // namespace tempbus
