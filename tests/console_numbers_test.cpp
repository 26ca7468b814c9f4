/*
 * Pins the exact results of the number and text helpers: tables pair an input with what must come
 * back, and a failing row prints its input.
 */
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/numbers.h"

namespace tempbus {
namespace {

TEST(NumberFormats, FieldsAndOverflowForm) {
  // A number too wide for its field is kept whole behind a percent sign; the minus takes a place,
  // so -12 overflows width 2 while -99 fits 3.
  struct Case {
    int width;
    double value;
    const char* expected;
  } cases[] = {
      {2, 123, "%123"}, {4, -5, "  -5"}, {7, 0, "      0"}, {5, 4095, " 4095"},
      {4, 4095, "4095"}, {2, -12, "%-12"}, {6, 2.4, "     2"}, {3, -99, "-99"},
  };
  for (const auto& c : cases) EXPECT_EQ(field_text(c.width, c.value), c.expected) << c.value;
}

TEST(NumberFormats, NumberAndHexTexts) {
  EXPECT_EQ(number_text(5), " 5");
  EXPECT_EQ(number_text(-12), "-12");
  EXPECT_EQ(number_text(0), " 0");
  EXPECT_EQ(number_text(3.0), " 3");
  EXPECT_EQ(hex_text(10), "A");
  EXPECT_EQ(hex_text(32), "20");
  // Negatives show as 16-bit two's complement.
  EXPECT_EQ(hex_text(-1), "FFFF");
  EXPECT_EQ(hex_text(0), "0");
}

TEST(Conversions, TextToNumber) {
  // Blanks inside a number are skipped, parsing stops at the first character that cannot continue
  // it, and `found` tells a real 0 from no digits.
  struct Case {
    const char* text;
    double value;
    bool found;
  } cases[] = {
      {"  42", 42, true},     {"1 2", 12, true},       {"-5", -5, true},
      {"\t\n7", 7, true},      {"12.5", 12.5, true},    {"1E3", 1000, true},
      {"1.5e-1", 0.15, true},  {"2D2", 200, true},      {"&H1F", 31, true},
      {"&hff", 255, true},     {"&O17", 15, true},      {"&HFFFF", -1, true},
      {"&H8000", -32768, true}, {"abc", 0, false},      {"", 0, false},
      {"12abc", 12, true},     {"  -", 0, false},       {"1E", 1, true},
      {"3 . 5", 3.5, true},    {"+8", 8, true},
  };
  for (const auto& c : cases) {
    ParsedNumber n = parse_number(c.text);
    EXPECT_DOUBLE_EQ(n.value, c.value) << c.text;
    EXPECT_EQ(n.found, c.found) << c.text;
  }
}

TEST(Conversions, StoringRealsRoundsHalvesToEvenAndChecksRange) {
  // Ties go to the even neighbour; 32767.4 still fits because it rounds down to 32767.
  struct Case {
    double value;
    int16_t expected;
  } cases[] = {{12.5, 12}, {13.5, 14}, {-2.5, -2}, {0.4, 0}, {32767.4, 32767}, {-32768, -32768}};
  for (const auto& c : cases) EXPECT_EQ(to_int16(c.value), c.expected) << c.value;
  EXPECT_THROW(to_int16(32768), OperationError);
  EXPECT_THROW(to_int16(-40000), OperationError);
}

TEST(TextHelpers, RightAndLeft) {
  // Nine characters lose one leading blank; shorter text is not padded.
  EXPECT_EQ(right("  zone  A", 8), " zone  A");
  EXPECT_EQ(right("ab", 8), "ab");
  EXPECT_EQ(left("abcdef", 3), "abc");
}

}  // namespace
}  // namespace tempbus
