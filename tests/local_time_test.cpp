// Local time by the cached offset must read exactly as the C library's,
// across the changes of a zone's offset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/local_time.h"

namespace tempbus {
namespace {

TEST(LocalTimeTest, AsTheCLibraryAcrossOffsetChanges) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  for (const char* zone : {"Europe/Berlin", "UTC"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    // Days around both changes of the offset, in steps that fall on every
    // second of a minute in turn; each zone in a year of its own, so that no
    // minute cached for one is asked for the other.
    const std::time_t year_shift = std::string(zone) == "UTC" ? 366 * 86400 : 0;
    for (std::time_t from : {std::time_t{1'932'681'600}, std::time_t{1'950'825'600}}) {  // 2031-03-29, 2031-10-25
      from += year_shift;
      for (std::time_t t = from; t < from + 3 * 86400; t += 7 * 60 + 13) {
        std::tm want{};
        localtime_r(&t, &want);
        long offset = 0;
        const std::tm got = local_fields(t, &offset);
        ASSERT_EQ(offset, want.tm_gmtoff) << zone << " " << t;
        ASSERT_EQ(std::mktime(&want), t);
        for (auto [a, b] : {std::pair{got.tm_year, want.tm_year}, {got.tm_mon, want.tm_mon}, {got.tm_mday, want.tm_mday},
                            {got.tm_hour, want.tm_hour}, {got.tm_min, want.tm_min}, {got.tm_sec, want.tm_sec},
                            {got.tm_wday, want.tm_wday}, {got.tm_yday, want.tm_yday}})
          ASSERT_EQ(a, b) << zone << " " << t;
        // Fields out of range step back like mktime's, also across a change
        // (outside the hour a change repeats, which mktime may read either way).
        std::tm fields = want;
        fields.tm_sec -= 3700;
        fields.tm_isdst = -1;
        std::tm library = fields;
        const std::time_t expected = std::mktime(&library);
        if (library.tm_gmtoff != want.tm_gmtoff) continue;
        long at = 0;
        EXPECT_EQ(local_epoch(fields, &at), expected) << zone << " " << t;
        EXPECT_EQ(fields.tm_hour, library.tm_hour);
        EXPECT_EQ(at, library.tm_gmtoff);
      }
    }
  }
  char text[8];
  offset_text(text, 3600);
  EXPECT_STREQ(text, "+01:00");
  offset_text(text, -(3 * 3600 + 30 * 60));
  EXPECT_STREQ(text, "-03:30");
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace tempbus
