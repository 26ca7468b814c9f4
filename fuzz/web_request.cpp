// The web API's reading of a request on arbitrary bytes: never a fault; a
// path names an endpoint only under /api/v1/, with a channel of at most three
// digits and a ticket of plain characters; a query time is a time or
// nothing; a set's value is always a finite number; a cookie's value is a
// piece of the header it came from.
#include <cmath>
#include <string>
#include <string_view>

#include "check.h"
#include "web/web_request.h"

using namespace tempbus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 6;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (mode) {
    case 0: {
      const WebPath p = parse_web_path(text);
      if (p.route != WebRoute::asset && p.route != WebRoute::not_found) FUZZ_REQUIRE(text.starts_with("/api/v1/"));
      if (p.route == WebRoute::asset) FUZZ_REQUIRE(!text.starts_with("/api/"));
      FUZZ_REQUIRE(p.channel >= 0 && p.channel <= 999);
      FUZZ_REQUIRE(p.ticket.size() <= 64);
      for (char c : p.ticket) FUZZ_REQUIRE(c != '/' && c != '.' && c != '%');
      break;
    }
    case 1: (void)parse_query_time(text); break;
    case 2: {
      const auto v = parse_query_whole(text, 1, 10000);
      if (v) FUZZ_REQUIRE(*v >= 1 && *v <= 10000);
      break;
    }
    case 3: {
      std::string why;
      const auto b = parse_login_body(text, why);
      FUZZ_REQUIRE(b.has_value() == why.empty());
      break;
    }
    case 4: {
      std::string why;
      const auto b = parse_set_body(text, why);
      if (b) FUZZ_REQUIRE(std::isfinite(b->value));
      else FUZZ_REQUIRE(!why.empty());
      break;
    }
    default: {
      const std::string v = cookie_value(text, "tempbus_session");
      FUZZ_REQUIRE(text.find(v) != std::string_view::npos);
      break;
    }
  }
  return 0;
}
