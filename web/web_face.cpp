/*
 * Turns the [web] section and the --web option into one WebOptions and describes the face to the
 * program through kWebFace, a table of the functions here. read_section() and apply_option() each
 * fill a WebOptions of their own inside a std::any, and merge() joins the two in the FaceSettings.
 * From then on runs(), show() and needs_restart() find the result through web_options(), where
 * null means that the face is off.
 */
#include "web/web_face.h"


namespace tempbus {
namespace {

constexpr std::string_view kName = "web";

// A section that stands starts the face, with the defaults for the keys it
// leaves out.
void read_section(SectionReader& r, std::any& into) {
  WebOptions& w = into.emplace<WebOptions>();
  r.listen("listen", w.listen);
  // The values are read into optionals first, so a key that is left out keeps the default in
  // WebOptions.
  std::optional<std::string> cert, key, read, users;
  r.text("cert", cert);
  r.text("key", key);
  r.text("read", read);
  r.text("users", users);
  std::optional<bool> write, plain_login;
  r.boolean("write", write);
  r.boolean("plain_login", plain_login);
  std::optional<int> minutes;
  r.whole("session_minutes", minutes, 1, kSessionMinutesMax);
  if (cert) w.cert = *cert;
  if (key) w.key = *key;
  // One of the pair without the other is refused, and the message is tied to the one that is
  // present.
  if (cert.has_value() != key.has_value()) r.refuse(cert ? "cert" : "key", "HTTPS needs both cert and key");
  if (read) {
    if (*read == "open") w.read_open = true;
    else if (*read != "login") r.refuse("read", "must be \"open\" or \"login\", not \"" + *read + "\"");
  }
  if (users) w.users = *users;
  if (write) w.write = *write;
  if (plain_login) w.plain_login = *plain_login;
  if (minutes) w.session_minutes = *minutes;
}

constexpr FaceOption kOptions[] = {
    {"--web", "[ADDR:]PORT", "serve the bus's web pages and JSON API over HTTP (ADDR default 127.0.0.1)"},
};

void apply_option(std::any& settings, std::string_view n, const std::string& v) {
  if (n != "--web") return;
  // The first use creates the settings with their defaults; a repeated --web changes the same
  // object, so the last address wins.
  WebOptions& w = settings.has_value() ? std::any_cast<WebOptions&>(settings) : settings.emplace<WebOptions>();
  w.listen = option_listen(n, v);
}

bool runs(const FaceSettings& faces) { return web_options(faces) != nullptr; }

void merge(FaceSettings& faces, const std::any* section, const std::set<std::string>& given) {
  // With neither a section nor the option, any earlier entry is removed, which turns the face off.
  // Otherwise the section is the base and the command line overrides only the listening address: a
  // section with write = true and port 8080, started with --web 9000, listens on 9000 and still
  // writes.
  const bool typed = given.contains("--web");
  if (!section && !typed) {
    if (const auto it = faces.find(kName); it != faces.end()) faces.erase(it);
    return;
  }
  const WebOptions* line = web_options(faces);
  WebOptions o = section ? std::any_cast<const WebOptions&>(*section) : WebOptions{};
  if (typed && line) o.listen = line->listen;
  faces.insert_or_assign(std::string(kName), o);
}

std::string show(const FaceSettings& faces, std::string_view) {
  const WebOptions* w = web_options(faces);
  if (!w) return {};
  toml::table t{{"listen", w->listen.text()},
                {"read", w->read_open ? "open" : "login"},
                {"write", w->write},
                {"plain_login", w->plain_login},
                {"session_minutes", w->session_minutes}};
  // Paths that are not set are left out rather than shown as empty texts.
  if (!w->cert.empty()) t.insert("cert", w->cert);
  if (!w->key.empty()) t.insert("key", w->key);
  if (!w->users.empty()) t.insert("users", w->users);
  return shown_section("[web]", t);
}

// The face listens from the start with what it read then: every change needs a restart.
void needs_restart(const FaceSettings& running, const FaceSettings& next, std::string_view, std::string_view,
                   std::vector<std::string>& changed) {
  restart_on_any_change(web_options(running), web_options(next), "the web face", changed);
}

}  // namespace

const FaceDescriptor kWebFace{
    .name = kName,
    .served_as = "the web pages",
    .read_section = read_section,
    .options = kOptions,
    .apply_option = apply_option,
    .runs = runs,
    .starts_en = "--web [ADDR:]PORT",
    .starts_de = "--web [ADRESSE:]PORT",
    .check = nullptr,
    .merge = merge,
    .bus_id = nullptr,
    .show = show,
    .needs_restart = needs_restart,
    .reloaded = nullptr,
    .options_after = {},
    .made_first = false,
};

const WebOptions* web_options(const FaceSettings& faces) { return face_settings<WebOptions>(faces, kName); }

}  // namespace tempbus
