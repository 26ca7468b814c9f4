/*
 * Feeds raw terminal bytes to a KeyDecoder and compares the key presses that come out with the
 * expected ones, both turned to text by describe. The table cases go through decode, which runs a
 * fresh decoder from first chunk to silence. The timing tests call feed, timeout and time_left
 * themselves. Time is only the number handed to timeout, so no test sleeps.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tempbus {
namespace {

// Takes an int so that letters and codes such as 0x84 need no cast at the call; values above 255
// would wrap.
KeyPress ch(int c) { return KeyPress::character(static_cast<uint8_t>(c)); }
KeyPress fk(int n) { return KeyPress::key(function_key(n)); }
const KeyPress kUp = KeyPress::key(SpecialKey::Up);
const KeyPress kDown = KeyPress::key(SpecialKey::Down);
const KeyPress kLeft = KeyPress::key(SpecialKey::Left);
const KeyPress kRight = KeyPress::key(SpecialKey::Right);

// Feeds the chunks a few milliseconds apart, then lets the input go quiet.
std::vector<KeyPress> decode(const std::vector<std::string>& chunks) {
  KeyDecoder d;
  std::vector<KeyPress> keys;
  auto add = [&](std::vector<KeyPress> more) { keys.insert(keys.end(), more.begin(), more.end()); };
  for (const auto& chunk : chunks) {
    add(d.feed(chunk));
    // The gap has to stay below kEscDelay, or a sequence split between chunks would come apart at
    // its Esc.
    add(d.timeout(0.005));
  }
  add(d.timeout(1.0));
  // Nothing may still be pending after a full second, so each decoded case also checks that the
  // wait has ended.
  EXPECT_FALSE(d.time_left().has_value());
  return keys;
}

std::string describe(const std::vector<KeyPress>& keys) {
  std::string s;
  for (const auto& k : keys) {
    // The K keeps a special key apart from a character with the same number, and the space after
    // each entry keeps 1 and 2 from reading as 12.
    s += k.is_special() ? "K" + std::to_string(static_cast<int>(k.special)) : std::to_string(k.ch);
    s += ' ';
  }
  return s;
}

TEST(KeyDecoder, SequencesOfTheCommonTerminals) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<KeyPress> expected;
  };
  // Each string in the chunks is one feed. Expected characters are code page 437 codes: a-umlaut
  // is 0x84, while the euro sign has none, so six characters give five keys. Literals such as
  // "\x1b" "1" are split because the hex escape would otherwise swallow the digit.
  const std::vector<Case> cases = {
      {"plain text", {"ab1 "}, {ch('a'), ch('b'), ch('1'), ch(' ')}},
      {"Enter as CR and as LF", {"\r\n"}, {ch(13), ch(13)}},
      {"Backspace as DEL and BS", {"\x7f\x08"}, {ch(8), ch(8)}},
      {"Tab and other control characters", {"\t\x03\x1a"}, {ch(9), ch(3), ch(26)}},
      {"NUL is dropped", {std::string("a\0b", 3)}, {ch('a'), ch('b')}},
      {"a-umlaut O-umlaut u-umlaut sharp s euro degree", {"\xc3\xa4\xc3\x96\xc3\xbc\xc3\x9f\xe2\x82\xac\xc2\xb0"}, {ch(0x84), ch(0x99), ch(0x81), ch(0xE1), ch(0xF8)}},
      {"UTF-8 split between reads", {"\xc3", "\xa4", "\xe2\x96", "\x88"}, {ch(0x84), ch(0xDB)}},
      {"broken UTF-8 dropped", {"\xc3x\x80\xff"}, {ch('x')}},
      {"cursor keys, CSI", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, {kUp, kDown, kRight, kLeft}},
      {"cursor keys, SS3", {"\x1bOA\x1bOB\x1bOC\x1bOD"}, {kUp, kDown, kRight, kLeft}},
      {"cursor key with modifier", {"\x1b[1;5A\x1b[1;2D"}, {kUp, kLeft}},
      {"xterm F1..F4", {"\x1bOP\x1bOQ\x1bOR\x1bOS"}, {fk(1), fk(2), fk(3), fk(4)}},
      {"xterm F1..F4 with modifiers", {"\x1b[1;2P\x1b[1;5S\x1bO2Q"}, {fk(1), fk(4), fk(2)}},
      {"rxvt and screen F1..F5", {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~"},
       {fk(1), fk(2), fk(3), fk(4), fk(5)}},
      {"F6..F10", {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~"}, {fk(6), fk(7), fk(8), fk(9), fk(10)}},
      {"F10 with modifier", {"\x1b[21;2~"}, {fk(10)}},
      {"Linux console F1..F5", {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E"}, {fk(1), fk(2), fk(3), fk(4), fk(5)}},
      {"Esc and a digit", {"\x1b" "1\x1b" "9\x1b" "0"}, {fk(1), fk(9), fk(10)}},
      {"Esc and digit split", {"\x1b", "5"}, {fk(5)}},
      {"sequence split everywhere", {"\x1b", "[", "2", "1", "~", "\x1b", "O", "P"}, {fk(10), fk(1)}},
      {"unknown sequences dropped", {"\x1b[2~x\x1b[200~\x1bOZ\x1b[[Z"}, {ch('x')}},
      {"keypad in application mode", {"\x1bOM\x1bOq"}, {ch(13), ch('1')}},
      {"lone Esc", {"\x1b"}, {ch(27)}},
      {"Esc Esc", {"\x1b\x1b"}, {ch(27), ch(27)}},
      {"Esc before a sequence", {"\x1b\x1b[A"}, {ch(27), kUp}},
      {"Alt and a letter", {"\x1bx"}, {ch(27), ch('x')}},
      {"incomplete CSI resolved by the quiet time", {"\x1b["}, {ch(27), ch('[')}},
      {"broken CSI: the odd byte stands alone", {"\x1b[1\x01"}, {ch(1)}},
      {"text around keys", {"a\x1b[Ab\x1bOPc"}, {ch('a'), kUp, ch('b'), fk(1), ch('c')}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(decode(c.chunks)), describe(c.expected)) << c.what;
  }
}

TEST(KeyDecoder, LoneEscWaitsForTheDelay) {
  KeyDecoder d;
  EXPECT_TRUE(d.feed("\x1b").empty());
  ASSERT_TRUE(d.time_left().has_value());
  EXPECT_DOUBLE_EQ(*d.time_left(), KeyDecoder::kEscDelay);
  EXPECT_TRUE(d.timeout(0.02).empty());
  EXPECT_NEAR(*d.time_left(), KeyDecoder::kEscDelay - 0.02, 1e-9);
  // Successive timeouts add up: 0.02 and 0.02 make 0.04 s, which passes the delay and releases the
  // Esc as 27.
  EXPECT_EQ(describe(d.timeout(0.02)), describe({ch(27)}));
  EXPECT_FALSE(d.time_left().has_value());
}

TEST(KeyDecoder, DigitAfterTheDelayIsOnlyADigit) {
  KeyDecoder d;
  EXPECT_TRUE(d.feed("\x1b").empty());
  // The Esc has been handed out here, so the 1 that follows can no longer join it to make F1.
  EXPECT_EQ(describe(d.timeout(0.05)), describe({ch(27)}));
  EXPECT_EQ(describe(d.feed("1")), describe({ch('1')}));
}

TEST(KeyDecoder, NewBytesRestartTheQuietTime) {
  KeyDecoder d;
  EXPECT_TRUE(d.feed("\x1b").empty());
  EXPECT_TRUE(d.timeout(0.03).empty());
  EXPECT_TRUE(d.feed("[").empty());  // still within the sequence
  // The two waits total 0.06 s, more than the delay, so the sequence survives only because the
  // bracket started the count afresh.
  EXPECT_TRUE(d.timeout(0.03).empty());
  EXPECT_EQ(describe(d.feed("B")), describe({kDown}));
}

TEST(KeyDecoder, GarbageNeverHoldsInputForever) {
  KeyDecoder d;
  // A sequence opener and 40 digits with no final byte. After the quiet second, z must be typed as
  // itself and not be taken as the missing end.
  std::string junk = "\x1b[";
  junk += std::string(40, '1');
  auto keys = d.feed(junk);
  auto more = d.timeout(1.0);
  EXPECT_FALSE(d.time_left().has_value());
  EXPECT_EQ(describe(d.feed("z")), describe({ch('z')}));
}

// Sequences longer than any key, and keys that are not ours, are consumed to
// their final byte and type nothing, whole or split at any byte; what follows
// them is typed.
TEST(KeyDecoder, LongAndUnknownSequencesTypeNothing) {
  const std::string sequences[] = {
      "\x1b[1;2;3;4;5;6;7;8;A",                        // many modifiers
      "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c",         // device attributes reply
      "\x1b[?1;2c",                                     // a short one
      "\x1b[>41;380;0c",                                // secondary attributes
      "\x1bO1;2;3;4;5;6;7;8;9;10;11P",                  // SS3 with a long run
      "\x1b[" + std::string(30, '1') + ";" + std::string(30, '2') + "~",
  };
  for (const std::string& seq : sequences) {
    const std::string input = "a" + seq + "b";
    EXPECT_EQ(describe(decode({input})), describe({ch('a'), ch('b')})) << input.substr(1);
    // Both pieces are non-empty at every split; at 2 the first chunk ends on the bare Esc.
    for (std::size_t at = 1; at < input.size(); ++at) {
      EXPECT_EQ(describe(decode({input.substr(0, at), input.substr(at)})), describe({ch('a'), ch('b')}))
          << input.substr(1) << " split at " << at;
    }
    std::vector<std::string> bytes;
    // With 5 ms after every byte, the 64-byte last sequence takes about 0.32 s, so the delay must
    // count from the latest byte and not from the Esc.
    for (char c : input) bytes.emplace_back(1, c);
    EXPECT_EQ(describe(decode(bytes)), describe({ch('a'), ch('b')})) << input.substr(1) << " byte by byte";
  }
}

// The code page's pictures of control codes arrive as text and are no keys;
// the control codes themselves still are.
TEST(KeyDecoder, PicturesOfControlCodesAreNoKeys) {
  // In code page 437 the note is the picture of code 13 and the left arrow that of 27, so a plain
  // lookup would type Enter and Esc.
  EXPECT_EQ(describe(decode({"\u266A\u25D8\u2190\u2302\u263A\u2192\u25BC"})), "");
  EXPECT_EQ(describe(decode({"1\u266A2"})), describe({ch('1'), ch('2')}));
  EXPECT_EQ(describe(decode({"\r\x08\x7f"})), describe({ch(13), ch(8), ch(8)}));
  // Characters from 0x80 up share no code with a control key and are still typed.
  EXPECT_EQ(describe(decode({"\u00E4\u2591\u00B0"})), describe({ch(0x84), ch(0xB0), ch(0xF8)}));
}

}  // namespace
}  // namespace tempbus
