#include "platform/key_decoder.h"

#include <algorithm>

#include "platform/cp437.h"

namespace tempbus {

namespace {

constexpr char kEsc = 0x1B;
// Longer parameter runs are not keys; they are dropped rather than held.
constexpr std::size_t kMaxSequence = 16;

std::optional<SpecialKey> cursor_key(char final) {
  switch (final) {
    case 'A': return SpecialKey::Up;
    case 'B': return SpecialKey::Down;
    case 'C': return SpecialKey::Right;
    case 'D': return SpecialKey::Left;
    default: return std::nullopt;
  }
}

// F1..F4 as xterm and tmux send them: SS3 P..S, or CSI 1;m P..S with modifiers.
std::optional<SpecialKey> pf_key(char final) {
  if (final >= 'P' && final <= 'S') return function_key(final - 'P' + 1);
  return std::nullopt;
}

// CSI n ~ of rxvt, screen and the Linux console: 11..15 are F1..F5 and
// 17..21 are F6..F10 (16 is skipped, as on the VT220 keyboard).
std::optional<SpecialKey> tilde_key(int n) {
  if (n >= 11 && n <= 15) return function_key(n - 10);
  if (n >= 17 && n <= 21) return function_key(n - 11);
  return std::nullopt;
}

int leading_number(std::string_view s) {
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > 1000) break;
  }
  return n;
}

bool is_parameter(char c) { return c >= 0x30 && c <= 0x3F; }
bool is_intermediate(char c) { return c >= 0x20 && c <= 0x2F; }
bool is_final(char c) { return c >= 0x40 && c <= 0x7E; }

int utf8_extra(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return -1;
}

}  // namespace

std::vector<KeyPress> KeyDecoder::feed(std::string_view bytes) {
  std::vector<KeyPress> out;
  held_.append(bytes);
  quiet_ = 0;
  decode_all(out, false);
  return out;
}

std::vector<KeyPress> KeyDecoder::timeout(double elapsed) {
  std::vector<KeyPress> out;
  quiet_ += elapsed;
  if (quiet_ >= kEscDelay) {
    // A sequence still being skipped when the input goes quiet has ended: what
    // comes next is typed again.
    skip_ = Skip::None;
    if (!held_.empty()) decode_all(out, true);
  }
  return out;
}

std::optional<double> KeyDecoder::time_left() const {
  if (held_.empty()) return std::nullopt;
  return std::max(0.0, kEscDelay - quiet_);
}

void KeyDecoder::decode_all(std::vector<KeyPress>& out, bool flush) {
  while (!held_.empty()) {
    if (skip_ != Skip::None) {
      if (skip_one()) continue;
    }
    if (decode_one(out, flush) == Parse::NeedMore) break;
  }
}

// Drops the next byte of a sequence being skipped; its final byte ends the
// skip. A byte that cannot belong to the sequence ends it too and is decoded.
bool KeyDecoder::skip_one() {
  const char c = held_[0];
  const bool inside = skip_ == Skip::Csi ? is_parameter(c) || is_intermediate(c)
                                         : (c >= '0' && c <= '9') || c == ';';
  const bool final = skip_ == Skip::Csi ? is_final(c) : c >= 0x40 && c <= 0x7E;
  if (!inside) skip_ = Skip::None;
  if (!inside && !final) return false;
  held_.erase(0, 1);
  return true;
}

KeyDecoder::Parse KeyDecoder::decode_one(std::vector<KeyPress>& out, bool flush) {
  const auto size = held_.size();
  auto take = [&](std::size_t n, std::optional<KeyPress> key) {
    held_.erase(0, n);
    if (key) out.push_back(*key);
    return Parse::Done;
  };
  auto special = [](std::optional<SpecialKey> k) -> std::optional<KeyPress> {
    if (!k) return std::nullopt;
    return KeyPress::key(*k);
  };
  // An incomplete sequence waits for more bytes; once the input has been
  // quiet long enough its Esc stands for itself and the rest are ordinary
  // characters.
  auto incomplete = [&]() {
    if (!flush) return Parse::NeedMore;
    return take(1, KeyPress::character(27));
  };

  const auto b = static_cast<unsigned char>(held_[0]);

  if (b == kEsc) {
    if (size == 1) return incomplete();
    const char c = held_[1];
    if (c >= '0' && c <= '9') return take(2, KeyPress::key(function_key(c == '0' ? 10 : c - '0')));
    if (c == '[') {
      if (size == 2) return incomplete();
      if (held_[2] == '[') {  // Linux console F1..F5: Esc [ [ A..E
        if (size == 3) return incomplete();
        const char f = held_[3];
        std::optional<KeyPress> key;
        if (f >= 'A' && f <= 'E') key = KeyPress::key(function_key(f - 'A' + 1));
        return take(4, key);
      }
      std::size_t i = 2;
      while (i < size && is_parameter(held_[i])) ++i;
      while (i < size && is_intermediate(held_[i])) ++i;
      if (i >= kMaxSequence) {
        skip_ = Skip::Csi;  // the rest, final byte included, is dropped as it comes
        return take(i, std::nullopt);
      }
      if (i == size) return incomplete();
      const char f = held_[i];
      if (!is_final(f)) return take(i, std::nullopt);  // broken: the odd byte decodes alone
      std::optional<SpecialKey> key = cursor_key(f);
      if (!key) key = pf_key(f);
      if (!key && f == '~') key = tilde_key(leading_number(std::string_view(held_).substr(2, i - 2)));
      return take(i + 1, special(key));
    }
    if (c == 'O') {
      std::size_t i = 2;
      while (i < size && ((held_[i] >= '0' && held_[i] <= '9') || held_[i] == ';')) ++i;
      if (i >= kMaxSequence) {
        skip_ = Skip::Ss3;
        return take(i, std::nullopt);
      }
      if (i == size) return incomplete();
      const char f = held_[i];
      std::optional<KeyPress> key = special(cursor_key(f));
      if (!key) key = special(pf_key(f));
      // The numeric keypad in application mode.
      if (!key && f == 'M') key = KeyPress::character(13);
      if (!key && f >= 'p' && f <= 'y') key = KeyPress::character(static_cast<uint8_t>('0' + (f - 'p')));
      return take(i + 1, key);
    }
    // Esc and a key pressed with Alt: the Esc, then the key on its own.
    return take(1, KeyPress::character(27));
  }

  if (b >= 0x80) {
    const int extra = utf8_extra(b);
    if (extra < 0) return take(1, std::nullopt);
    for (std::size_t k = 1; k < size && k <= static_cast<std::size_t>(extra); ++k) {
      if ((static_cast<unsigned char>(held_[k]) & 0xC0) != 0x80) return take(1, std::nullopt);
    }
    if (size < static_cast<std::size_t>(extra) + 1) {
      if (!flush) return Parse::NeedMore;
      return take(1, std::nullopt);
    }
    std::size_t i = 0;
    const char32_t cp = next_utf8(held_, i);
    std::optional<KeyPress> key;
    // Codes below 32 and 127 are typed only as the control codes themselves;
    // their pictures in the code page are text to show, not keys.
    if (auto c = unicode_to_cp437(cp); c && *c >= 32 && *c != 127) key = KeyPress::character(*c);
    return take(i, key);
  }

  switch (b) {
    case 0: return take(1, std::nullopt);  // Ctrl-Space: no character of the code page
    case 10:
    case 13: return take(1, KeyPress::character(13));
    case 8:
    case 127: return take(1, KeyPress::character(8));
    default: return take(1, KeyPress::character(b));
  }
}

}  // namespace tempbus
