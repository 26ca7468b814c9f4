#pragma once
// Text inside the program is code page 437, one byte per screen character.
// Literals are written in UTF-8 in the source and converted at compile time:
//   "Reglerverstärkung"_cp  is a std::string_view of 17 CP437 bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tempbus {

// Unicode code point shown for each CP437 byte. 0x01..0x1F and 0x7F are the
// code page's pictures, 0x00 and 0xFF show as a blank, so no byte ever reaches
// the terminal as a control sequence.
inline constexpr std::array<char32_t, 256> kCp437ToUnicode = {
    U' ',    0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8,  0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA,  0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191,  0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, U' ',
};

// The CP437 byte of a code point, if the code page holds it. Printable ASCII
// maps to itself; 0x00 and 0xFF are never produced.
constexpr std::optional<uint8_t> unicode_to_cp437(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<uint8_t>(cp);
  for (int b = 1; b < 255; ++b) {
    if (b >= 0x20 && b < 0x7F) continue;
    if (kCp437ToUnicode[b] == cp) return static_cast<uint8_t>(b);
  }
  return std::nullopt;
}

// Decodes one UTF-8 sequence at s[i]; advances i. Returns U+FFFD for a broken one.
constexpr char32_t next_utf8(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  char32_t cp = b0 & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size()) return 0xFFFD;
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

template <std::size_t N>
struct Utf8Literal {
  char chars[N]{};
  constexpr Utf8Literal(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) chars[i] = s[i];
  }
};

template <std::size_t N>
struct Cp437Literal {
  char chars[N]{};
  std::size_t size = 0;
};

template <std::size_t N>
constexpr Cp437Literal<N> convert_literal(const Utf8Literal<N>& lit) {
  Cp437Literal<N> out;
  std::string_view s(lit.chars, N - 1);
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = next_utf8(s, i);
    auto b = unicode_to_cp437(cp);
    if (!b) throw "character not in code page 437";  // stops compilation
    out.chars[out.size++] = static_cast<char>(*b);
  }
  return out;
}

template <Utf8Literal L>
inline constexpr auto kCp437Of = convert_literal(L);

inline namespace literals {
template <Utf8Literal L>
constexpr std::string_view operator""_cp() {
  return std::string_view(kCp437Of<L>.chars, kCp437Of<L>.size);
}
}  // namespace literals

// Run-time conversions at the edges (terminal, tests).
std::string cp437_to_utf8(std::string_view cp437);
// Characters the code page cannot hold are dropped.
std::string utf8_to_cp437(std::string_view utf8);
void append_utf8(std::string& out, char32_t cp);

}  // namespace tempbus
