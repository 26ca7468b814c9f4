#pragma once
// The web face's sessions and the slowing of failed sign-ins. A session is
// 32 random bytes (getrandom) as hex in the cookie, with a CSRF token of its
// own that every write carries; it ends after `idle` seconds without a
// request. Failed sign-ins are counted per user and per address: after
// kFreeFailures, each next attempt must wait 1 s, doubling with every further
// failure (at most kMaxWait); after kLockFailures the user or address is
// locked for kLockSeconds. A success clears the user's and the address's
// count; a count left alone for kLockSeconds is forgotten.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "web/users.h"

namespace tempbus {

// 32 random bytes from the kernel as 64 hex digits; throws OperationError.
std::string random_token();
// Whether two tokens are equal, in a time that depends on their lengths alone.
bool same_token(std::string_view a, std::string_view b);

struct WebSession {
  std::string token;
  std::string csrf;
  std::string user;
  Rights rights = Rights::read;
  double last_used = 0;  // monotonic seconds
};

class WebSessions {
 public:
  static constexpr std::size_t kMaxSessions = 1024;  // the oldest idle goes beyond
  WebSessions(Clock& clock, double idle_seconds) : clock_(clock), idle_(idle_seconds) {}

  const WebSession& open(const std::string& user, Rights rights);
  // The live session of `token`, its idle time started again; null when
  // there is none or it has expired (then it is gone).
  WebSession* find(std::string_view token);
  void close(std::string_view token);
  std::size_t size() const { return sessions_.size(); }

 private:
  void drop_expired(double now);
  Clock& clock_;
  double idle_;
  std::map<std::string, WebSession, std::less<>> sessions_;
};

class SignInGuard {
 public:
  static constexpr int kFreeFailures = 3;
  static constexpr int kLockFailures = 10;
  static constexpr double kMaxWait = 60;
  static constexpr double kLockSeconds = 15 * 60;
  static constexpr std::size_t kMaxKept = 4096;  // counts kept; the stalest go beyond

  // Seconds until `user` from `address` may try again; 0: now.
  double wait(std::string_view user, std::string_view address, double now);
  void failed(std::string_view user, std::string_view address, double now);
  void succeeded(std::string_view user, std::string_view address);

 private:
  struct Count {
    int failures = 0;
    double last = 0;
  };
  double wait_of(const std::string& key, double now);
  void count(const std::string& key, double now);
  std::map<std::string, Count, std::less<>> counts_;
};

}  // namespace tempbus
