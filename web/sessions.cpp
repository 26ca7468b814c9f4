/*
 * Keeps signed-in browsers apart by random tokens and slows down password guessing, all in memory,
 * so a restart ends the sessions and forgets the counts. WebSessions clears stale entries as it is
 * used: open() sweeps the whole map, while find() checks the one asked for and renews its idle
 * time. SignInGuard is given the time by its caller: ask wait() before checking a password, then
 * report the outcome with failed() or succeeded().
 */
#include "web/sessions.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/errors.h"

namespace tempbus {

std::string random_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    // A signal can interrupt getrandom and it may give fewer bytes than asked, so the loop runs
    // until all 32 are there.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw OperationError(std::string("no random bytes from the kernel: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool same_token(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

const WebSession& WebSessions::open(const std::string& user, Rights rights) {
  const double now = clock_.monotonic();
  drop_expired(now);
  if (sessions_.size() >= kMaxSessions) {
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(),
                                   [](const auto& a, const auto& b) { return a.second.last_used < b.second.last_used; });
    sessions_.erase(oldest);
  }
  WebSession s{random_token(), random_token(), user, rights, now};
  // The map key and the stored session both need the token, and s is moved away in the next
  // statement.
  std::string token = s.token;
  return sessions_.insert_or_assign(std::move(token), std::move(s)).first->second;
}

WebSession* WebSessions::find(std::string_view token) {
  const auto it = sessions_.find(token);
  if (it == sessions_.end()) return nullptr;
  const double now = clock_.monotonic();
  if (now - it->second.last_used >= idle_) {
    sessions_.erase(it);
    return nullptr;
  }
  it->second.last_used = now;
  return &it->second;
}

void WebSessions::close(std::string_view token) {
  if (const auto it = sessions_.find(token); it != sessions_.end()) sessions_.erase(it);
}

void WebSessions::drop_expired(double now) {
  std::erase_if(sessions_, [&](const auto& s) { return now - s.second.last_used >= idle_; });
}

double SignInGuard::wait_of(const std::string& key, double now) {
  const auto it = counts_.find(key);
  if (it == counts_.end()) return 0;
  const Count& c = it->second;
  if (now - c.last >= kLockSeconds) {
    counts_.erase(it);
    return 0;
  }
  // The third failure gives 2^0 = 1 s, the fourth 2 s, the eighth 32 s; the ninth would give 64 s
  // and is cut to 60 s. From the tenth on it is 900 s. The wait counts from the last failure, so
  // 20 s after the eighth 12 s remain.
  double wait = 0;
  if (c.failures >= kLockFailures) wait = kLockSeconds;
  else if (c.failures >= kFreeFailures) wait = std::min(kMaxWait, std::ldexp(1.0, c.failures - kFreeFailures));
  return std::max(0.0, c.last + wait - now);
}

double SignInGuard::wait(std::string_view user, std::string_view address, double now) {
  // The prefixes keep a user whose name looks like an address from sharing that address's count.
  // The longer of the two waits holds.
  return std::max(wait_of("u:" + std::string(user), now), wait_of("a:" + std::string(address), now));
}

void SignInGuard::count(const std::string& key, double now) {
  if (counts_.size() >= kMaxKept && !counts_.contains(key)) {
    auto stalest = std::min_element(counts_.begin(), counts_.end(),
                                    [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    counts_.erase(stalest);
  }
  Count& c = counts_[key];
  if (c.failures > 0 && now - c.last >= kLockSeconds) c.failures = 0;
  ++c.failures;
  c.last = now;
}

void SignInGuard::failed(std::string_view user, std::string_view address, double now) {
  count("u:" + std::string(user), now);
  count("a:" + std::string(address), now);
}

void SignInGuard::succeeded(std::string_view user, std::string_view address) {
  counts_.erase("u:" + std::string(user));
  counts_.erase("a:" + std::string(address));
}

}  // namespace tempbus
