/*
 * Translates the untrusted text of a request into typed values: a path into a route, query texts
 * into times and numbers, JSON bodies into structs and a Cookie header into one value. Each
 * function stands alone and shares no state. Bad input is not thrown but comes back as not_found,
 * nullopt or an empty text, for the server to turn into a status.
 */
#include "web/web_request.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "history/history_read.h"

namespace tempbus {
namespace {

using nlohmann::json;

std::optional<int> channel_number(std::string_view s) {
  // Three digits at most keep the number within 999, so the sum cannot overflow. Leading zeros are
  // accepted: "007" is 7. Whether the bus has such a channel is not tested here.
  if (s.empty() || s.size() > 3) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// A ticket or an alarm id: 1 to 64 characters of digits, letters, '-' and '_'.
bool plain_id(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'))
      return false;
  return true;
}

std::optional<json> object_of(std::string_view body, std::string& why) {
  // The last argument turns exceptions off; a syntax error then gives a discarded value, which is
  // tested below.
  json j = json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    why = "the body is not a JSON object";
    return std::nullopt;
  }
  return j;
}

}  // namespace

WebPath parse_web_path(std::string_view path) {
  WebPath p;
  if (path != "/api" && !path.starts_with("/api/")) {
    p.route = WebRoute::asset;
    return p;
  }
  constexpr std::string_view kBase = "/api/v1/";
  // p still says not_found, so "/api" alone and other versions end here, as does each early return
  // below.
  if (!path.starts_with(kBase)) return p;
  std::string_view rest = path.substr(kBase.size());
  // The parts between slashes; a trailing or doubled slash names nothing.
  std::string_view parts[5];
  std::size_t n = 0;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // "channels/7/history" gives three parts. "channels/7/" ends in an empty part and a sixth part
    // would overrun the array, so both return not_found.
    if (part.empty() || n == 5) return p;
    parts[n++] = part;
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  const auto one = [&](std::string_view name, WebRoute r) {
    if (n == 1 && parts[0] == name) p.route = r;
  };
  one("info", WebRoute::info);
  one("channels", WebRoute::channels);
  one("journal", WebRoute::journal);
  one("login", WebRoute::login);
  one("logout", WebRoute::logout);
  one("stream", WebRoute::stream);
  if (parts[0] == "channels" && n >= 2 && n <= 3) {
    const auto ch = channel_number(parts[1]);
    if (!ch) return p;
    // The channel is set even if the third part turns out to be unknown; callers must go by the
    // route.
    p.channel = *ch;
    if (n == 2) p.route = WebRoute::channel;
    else if (parts[2] == "params") p.route = WebRoute::params;
    else if (parts[2] == "history") p.route = WebRoute::history;
    else if (parts[2] == "set") p.route = WebRoute::set;
  }
  if (n == 2 && parts[0] == "sets" && plain_id(parts[1])) {
    p.route = WebRoute::ticket;
    p.ticket = std::string(parts[1]);
  }
  if (n == 3 && parts[0] == "alarms" && parts[2] == "ack" && plain_id(parts[1])) {
    p.route = WebRoute::alarm_ack;
    p.ticket = std::string(parts[1]);
  }
  return p;
}

std::optional<int64_t> parse_query_time(std::string_view text) {
  if (text.empty() || text.size() > 40) return std::nullopt;
  double seconds = 0;
  // The number must use up the whole text. "1700000000.5" does and becomes 1700000000500 ms;
  // "2024-05-01" stops at the first '-' and goes on to the ISO reader. A bare "2024" counts as
  // seconds, not as a year.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec == std::errc() && end == text.data() + text.size()) {
    // Epoch seconds, within the years a store can hold.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e11) return std::nullopt;
    return static_cast<int64_t>(std::llround(seconds * 1000));
  }
  return parse_iso_time(std::string(text));
}

std::optional<long> parse_query_whole(std::string_view text, long low, long high) {
  long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars accepts neither leading spaces nor '+', and the comparison with the end refuses
  // trailing text such as "10x".
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < low || v > high)
    return std::nullopt;
  return v;
}

std::optional<LoginBody> parse_login_body(std::string_view body, std::string& why) {
  const auto j = object_of(body, why);
  if (!j) return std::nullopt;
  const auto user = j->find("user");
  const auto password = j->find("password");
  if (user == j->end() || !user->is_string() || password == j->end() || !password->is_string()) {
    why = "a sign-in takes {\"user\": TEXT, \"password\": TEXT}";
    return std::nullopt;
  }
  return LoginBody{user->get<std::string>(), password->get<std::string>()};
}

std::optional<SetBody> parse_set_body(std::string_view body, std::string& why) {
  const auto j = object_of(body, why);
  if (!j) return std::nullopt;
  const auto code = j->find("code");
  const auto value = j->find("value");
  if (code == j->end() || !code->is_string()) {
    why = "a set takes {\"code\": \"W\" | \"L-\" | \"L+\", \"value\": NUMBER}";
    return std::nullopt;
  }
  if (value == j->end() || !value->is_number() || !std::isfinite(value->get<double>())) {
    why = "the value is not a number";
    return std::nullopt;
  }
  return SetBody{code->get<std::string>(), value->get<double>()};
}

std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    // In "a=1; tempbus_session=ab" the first turn finds the name "a", and the second drops the
    // space and returns "ab". The name must match exactly, the first match wins, and a part
    // without '=' is passed over.
    const auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return {};
}

}  // namespace tempbus
