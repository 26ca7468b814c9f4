/*
 * Gives steady seconds with an arbitrary zero point, of which only differences mean something, and
 * splits the real time into local calendar fields.
 */
#include "platform/posix/system_clock.h"

#include <chrono>
#include <ctime>

#include "platform/local_time.h"

namespace tempbus {

double SystemClock::monotonic() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

WallTime SystemClock::wall() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const std::tm local = local_fields(ts.tv_sec);
  WallTime w;
  w.year = local.tm_year + 1900;
  w.month = local.tm_mon + 1;
  w.day = local.tm_mday;
  w.hour = local.tm_hour;
  w.minute = local.tm_min;
  w.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second shows as :59
  // Cut off, not rounded: 999,999,999 ns gives 99, so it stays two digits.
  w.hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
  return w;
}

}  // namespace tempbus
