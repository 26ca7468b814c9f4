// The number parser on arbitrary text: it never reads past the text, the
// characters it took give the same number again, and a whole number in the
// 16-bit range survives being printed and read back.
#include <cmath>
#include <cstring>
#include <string_view>

#include "check.h"
#include "platform/numbers.h"
#include "platform/errors.h"

using namespace tempbus;

namespace {

bool same_value(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ParsedNumber n = parse_number(text);
  FUZZ_REQUIRE(n.end <= text.size());
  if (!n.found) FUZZ_REQUIRE(n.value == 0);

  const ParsedNumber again = parse_number(text.substr(0, n.end));
  FUZZ_REQUIRE(again.found == n.found);
  FUZZ_REQUIRE(again.end == n.end);
  FUZZ_REQUIRE(same_value(again.value, n.value));

  (void)number_text(n.value);
  int16_t stored = 0;
  try {
    stored = to_int16(n.value);
  } catch (const OperationError&) {
    FUZZ_REQUIRE(std::isnan(n.value) || std::fabs(n.value) > 32767);
    return 0;
  }
  FUZZ_REQUIRE(parse_number(number_text(stored)).value == stored);
  FUZZ_REQUIRE(to_int16(text_value(hex_text(stored).insert(0, "&H"))) == stored);
  // The views print table cells, so a field gets a 16-bit value of any width.
  const int width = size > 0 ? data[0] % 12 : 0;
  const std::string field = field_text(width, stored);
  FUZZ_REQUIRE(field.size() >= static_cast<std::size_t>(width));
  if (field[0] != '%') FUZZ_REQUIRE(parse_number(field).value == stored);
  return 0;
}
