/*
 * Scripted keys and the wall date both hang on one virtual time, now_, which the waits and sleep()
 * move forward. Keys sit in a queue sorted by arrival time; a wait goes no further than the next
 * one, and take_keys() then releases it. wall() turns the time elapsed since origin_ into a
 * calendar date counted from start_.
 */
#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <cmath>

namespace tempbus {
namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
long long days_from_civil(int y, int m, int d) {
  // Counting years from March puts the leap day last. For 1970-01-01 y becomes 1969, era 4, yoe
  // 369, doy 306 and doe 135080, so the result is 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

}  // namespace

FakePlatform::FakePlatform(WallTime start) : start_(start) {}

void FakePlatform::present(const ScreenCells& cells, int, int) {
  presented_ = cells;
}

std::vector<KeyPress> FakePlatform::take_keys() {
  std::vector<KeyPress> out;
  while (!keys_.empty() && keys_.front().at <= now_) {
    // A key that falls due while the terminal is too small is still popped, so it never turns up
    // later.
    if (!too_small_) out.push_back(keys_.front().key);
    keys_.pop_front();
  }
  return out;
}

void FakePlatform::press_at(double at, KeyPress k) {
  // Keys with equal times keep the order in which they were pressed.
  auto pos = std::upper_bound(keys_.begin(), keys_.end(), at,
                              [](double t, const Scheduled& s) { return t < s.at; });
  keys_.insert(pos, Scheduled{at, k});
}

void FakePlatform::wait_for_input(double seconds, EventLoop& also) { wait({}, &also, seconds); }

WaitResult FakePlatform::wait(std::initializer_list<int>, EventLoop* loop, double seconds) {
  wait_for_input(seconds);
  WaitResult result;
  if (loop == nullptr) return result;
  for (const EventLoop::Watch& w : loop->watches()) {
    result.source = true;
    loop->ready(w.id, true, w.write);
  }
  loop->end_pass();
  return result;
}

void FakePlatform::wait_for_input(double seconds) {
  ++sleeps_;
  if (limit_ && now_ >= *limit_ && limit_hook_) limit_hook_();
  if (!keys_.empty() && keys_.front().at <= now_) return;  // a key is waiting
  // At least a millisecond passes, so a loop that waits with zero seconds still moves the clock.
  double target = now_ + std::max(seconds, 0.001);
  if (!keys_.empty()) target = std::min(target, keys_.front().at);
  // Stopping exactly on the limit lets the next wait find it reached and run the hook.
  if (limit_ && *limit_ > now_) target = std::min(target, *limit_);
  now_ = std::max(now_, target);
}

void FakePlatform::sleep(double seconds) {
  if (limit_ && now_ >= *limit_ && limit_hook_) limit_hook_();
  now_ += std::max(seconds, 0.001);
}

WallTime FakePlatform::wall() {
  long long start_s = days_from_civil(start_.year, start_.month, start_.day) * 86400LL +
                      start_.hour * 3600LL + start_.minute * 60LL + start_.second;
  double t = static_cast<double>(start_s) + start_.hundredths / 100.0 + (now_ - origin_);
  // With a start of 23:59:59.50, one second later gives 00:00:00.50 of the next day.
  long long whole = static_cast<long long>(std::floor(t));
  WallTime w;
  civil_from_days(whole / 86400, w.year, w.month, w.day);
  long long sod = whole % 86400;
  w.hour = static_cast<int>(sod / 3600);
  w.minute = static_cast<int>(sod / 60 % 60);
  w.second = static_cast<int>(sod % 60);
  w.hundredths = static_cast<int>((t - static_cast<double>(whole)) * 100.0);
  return w;
}

}  // namespace tempbus
