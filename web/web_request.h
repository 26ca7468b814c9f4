#pragma once
// The web API's reading of a request, apart from the server so that it can be
// checked (and fuzzed) alone: which endpoint a path names, the query's times
// and numbers, and the JSON bodies of a sign-in and of a set. Nothing here
// judges a request: that is the server's, with the core's set service.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tempbus {

enum class WebRoute {
  not_found,  // under /api/v1 but no endpoint
  asset,      // not under /api/: a built-in file, if the table has it
  info,
  channels,
  channel,
  params,
  history,
  set,
  journal,
  login,
  logout,
  ticket,
  stream,
  alarm_ack,
};

struct WebPath {
  WebRoute route = WebRoute::not_found;
  int channel = 0;     // channel routes: the number in the path
  std::string ticket;  // ticket: its text; alarm_ack: the alarm's id
};

// The endpoint of `path` (without the query). Under /api/ only /api/v1/...
// names endpoints; a channel is 1 to 3 decimal digits.
WebPath parse_web_path(std::string_view path);

// A time in the query: ISO 8601 (as the history job takes it) or seconds
// since the epoch, as milliseconds since the epoch.
std::optional<int64_t> parse_query_time(std::string_view text);
// A whole number of the query within [low, high].
std::optional<long> parse_query_whole(std::string_view text, long low, long high);

struct LoginBody {
  std::string user;
  std::string password;
};
struct SetBody {
  std::string code;  // W, L- or L+ as given
  double value = 0;  // scaled, as published
};
// The bodies of POST /api/v1/login and /api/v1/channels/N/set: a JSON object
// with exactly these members of these types; `why` says what is wrong.
std::optional<LoginBody> parse_login_body(std::string_view body, std::string& why);
std::optional<SetBody> parse_set_body(std::string_view body, std::string& why);

// The value of cookie `name` in a Cookie header; empty when absent.
std::string cookie_value(std::string_view header, std::string_view name);

}  // namespace tempbus
