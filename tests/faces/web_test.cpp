// The web face: the API's answers on the virtual clock (the refusals of a
// set, each sending nothing to the bus; a signed-in set followed to verified;
// sign-in, its slowing and lock; reading open or after signing in; sessions
// that expire), the users file and its job's writing, and the event stream
// and the bounds over 127.0.0.1 from the loop.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "gateway/face_registry.h"
#include "link/core.h"
#include "platform/errors.h"
#include "tests/faces/face_rig.h"
#include "web/sessions.h"
#include "web/users.h"
#include "web/web_face.h"
#include "web/web_module.h"
#include "web/web_request.h"
#include "web/web_server.h"

namespace tempbus {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Owns a new directory for one test and deletes it with all its contents when the test ends, so
// files made in it need no cleaning up of their own.
struct TempDir {
  TempDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/tempbus_web_XXXXXX";
    path = ::mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

// The bus's writes as the simulator saw them.
int writes_heard(const SimBus& bus) {
  // Matches the start of the outcome, so one with more text after "written" counts too. The count
  // runs from the start of the test: the set test expects 0 after all refusals and 1 after the set
  // that is taken.
  int n = 0;
  for (const SimBus::Event& e : bus.events)
    if (e.outcome.starts_with("written")) ++n;
  return n;
}

// The server takes its options in start(), so a test changes them first, or resets the server and
// starts it again. Requests made with ask() go straight to the server's answer without a socket;
// the last test goes through the port.
class WebApi : public ::testing::Test, public FaceRig {
 protected:
  WebApi() {
    bus->keep_events = true;
    store_user(users, WebUser{"anna", hash_password("anna's secret"), Rights::write});
    store_user(users, WebUser{"bob", hash_password("bob's secret"), Rights::read});
    // Port 0 lets the system pick a free one, so runs side by side do not collide; server->port()
    // tells which it was.
    options.listen = ListenAddress{"127.0.0.1", 0};
    options.users = users;
    options.write = true;
    // The settings are indexed by channel number. The tests count on channel 4: a set to it is
    // 403, reading it is 404, and the stream leaves it out.
    core.settings[4].publish = false;  // kept off the network
  }
  void start() { server = std::make_unique<WebServer>(core, fake, options, WebFacts{"demo", "1.0.0", ""}, sink, loop); }

  // The peer fields of the request keep their defaults, with which a plain sign-in is accepted;
  // the test of signing in from elsewhere fills in its own request.
  WebAnswer ask(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& cookie = "", const std::string& csrf = "") {
    WebAsk a;
    a.method = method;
    a.path = path;
    a.body = body;
    a.cookie = cookie;
    a.csrf = csrf;
    return server->answer(a);
  }
  struct SignedIn {
    std::string cookie, csrf;
  };
  // Signs in through the API, as a browser would, and returns what later requests must carry. A
  // refused sign-in fails the test but does not stop it.
  SignedIn sign_in(const std::string& user, const std::string& password) {
    const WebAnswer a = ask("POST", "/api/v1/login", json{{"user", user}, {"password", password}}.dump());
    EXPECT_EQ(a.status, 200u) << a.body;
    // Only the part before the first semicolon goes back to the server: "name=value; HttpOnly"
    // becomes "name=value".
    const auto semi = a.set_cookie.find(';');
    return SignedIn{a.set_cookie.substr(0, semi), json::parse(a.body).value("csrf", "")};
  }

  // The order matters: users is initialised from dir, and server comes last so that it is
  // destroyed before the options and the directory.
  TempDir dir;
  std::string users = dir.file("users");
  WebOptions options;
  std::unique_ptr<WebServer> server;
};

// Every refusal of a set is answered with its status and sends nothing to the
// bus; the one set that is taken is answered 202 and followed to verified,
// with the signed-in user as who asked.
TEST_F(WebApi, EveryRefusalSendsNothingAndASignedInSetIsVerified) {
  start();
  // Channel 4 is read from the bus like the others although it is not published, so its refusal
  // below cannot come from a missing reading.
  ASSERT_TRUE(poll_until([&] { return channel_read(2) && channel_read(4); }));
  const SignedIn anna = sign_in("anna", "anna's secret");
  const SignedIn bob = sign_in("bob", "bob's secret");
  const std::string w35 = R"({"code": "W", "value": 35})";
  struct Case {
    const char* what;
    std::string path, body, cookie, csrf;
    unsigned status;
  };
  // After the first row, which has neither cookie nor token, each row spoils one thing and leaves
  // the rest right, so the status belongs to that one check. The wrong token is bob's valid one
  // sent with anna's cookie: a token counts only with its own session.
  const Case cases[] = {
      {"no session", "/api/v1/channels/2/set", w35, "", "", 401},
      {"no CSRF token", "/api/v1/channels/2/set", w35, anna.cookie, "", 403},
      {"a wrong CSRF token", "/api/v1/channels/2/set", w35, anna.cookie, bob.csrf, 403},
      {"a read-only user", "/api/v1/channels/2/set", w35, bob.cookie, bob.csrf, 403},
      {"outside the limits", "/api/v1/channels/2/set", R"({"code": "W", "value": 5000})", anna.cookie, anna.csrf, 422},
      {"no number", "/api/v1/channels/2/set", R"({"code": "W", "value": "35"})", anna.cookie, anna.csrf, 422},
      {"no JSON", "/api/v1/channels/2/set", "W=35", anna.cookie, anna.csrf, 422},
      {"an unknown code", "/api/v1/channels/2/set", R"({"code": "H0", "value": 3})", anna.cookie, anna.csrf, 422},
      {"a channel off the network", "/api/v1/channels/4/set", w35, anna.cookie, anna.csrf, 403},
      {"a channel outside the bus", "/api/v1/channels/20/set", w35, anna.cookie, anna.csrf, 404},
  };
  for (const Case& c : cases) {
    const WebAnswer a = ask("POST", c.path, c.body, c.cookie, c.csrf);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.body;
    EXPECT_TRUE(json::parse(a.body).contains("error")) << c.what;
    // A refusal must not leave a set waiting in the core either, since that would reach the bus
    // only later, when the core runs.
    EXPECT_FALSE(core.sets.in_flight(2) || core.sets.in_flight(4)) << c.what;
  }
  // Index 4 is the row outside the limits, so a row put in before it changes what is asked here.
  EXPECT_EQ(json::parse(ask("POST", "/api/v1/channels/2/set", cases[4].body, anna.cookie, anna.csrf).body)["reason"],
            "W must lie within 0 and 4095");
  // Writes off: refused as well.
  core.sets.allow(SetOrigin::web, false, "writes are off");
  // options.write is still true; the refusal follows the core's switch for the web, which can be
  // turned while the server runs. The same request is taken further down.
  EXPECT_EQ(ask("POST", "/api/v1/channels/2/set", w35, anna.cookie, anna.csrf).status, 403u);
  core.sets.allow(SetOrigin::web, true);
  // The predicate is never true, so the core runs for its whole limit. A write that had slipped
  // through would reach the bus in this time, before the count is taken.
  run_core_until(core, [] { return false; }, 5);
  EXPECT_EQ(writes_heard(*bus), 0);

  std::vector<SetRecord> told;
  // Listening starts only after the refusals, so the first record told is that of the set that is
  // taken.
  core.sets.listen([&](const SetRecord& r) { told.push_back(r); });
  const WebAnswer taken = ask("POST", "/api/v1/channels/2/set", w35, anna.cookie, anna.csrf);
  ASSERT_EQ(taken.status, 202u) << taken.body;
  const std::string ticket = json::parse(taken.body)["ticket"];
  // The core has not run since the set was taken, so the outcome can only be pending here.
  EXPECT_EQ(json::parse(ask("GET", "/api/v1/sets/" + ticket, "", anna.cookie).body)["outcome"], "pending");
  const json waiting = json::parse(server->channel_document(2));
  // The value asked for stands apart from the reading, under the code in lower case: W set to 35
  // gives {"w": 35}.
  EXPECT_EQ(waiting["pending"], json({{"w", 35}}));
  EXPECT_NE(waiting["w"], 35);  // the controller's value until it is read back
  ASSERT_TRUE(poll_until([&] { return !core.sets.in_flight(2); }));
  const json outcome = json::parse(ask("GET", "/api/v1/sets/" + ticket, "", anna.cookie).body);
  EXPECT_EQ(outcome["outcome"], "verified") << outcome;
  EXPECT_EQ(outcome["code"], "W");
  EXPECT_EQ(outcome["value"], 35);
  EXPECT_EQ(core.st.par(2, kColW), 35);  // read back from the controller
  // The count was 0 before, so the set took a single write, and verifying it added no second one.
  EXPECT_EQ(writes_heard(*bus), 1);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front().who, "anna");
  EXPECT_EQ(told.front().origin, SetOrigin::web);
  EXPECT_EQ(ask("GET", "/api/v1/sets/999999", "", anna.cookie).status, 404u);
}

// An alarm that stands is acknowledged by a signed-in user with the session's
// token, once; the acknowledgement names the web and the user.
TEST_F(WebApi, AnAlarmIsAcknowledgedBySignedInUsersOnce) {
  start();
  core.alarms.heard(LinkEvent{LinkEvent::Kind::line_lost});
  // The alarm was handed to the core directly, with no fault on the simulated line. It must be the
  // only one, because the test uses index 0 throughout.
  ASSERT_EQ(core.alarms.active().size(), 1u);
  const std::string ack = "/api/v1/alarms/" + std::to_string(core.alarms.active()[0].id) + "/ack";
  // bob may only read, yet he can acknowledge: unlike a set, this needs a session and its token
  // but not the right to write.
  const SignedIn bob = sign_in("bob", "bob's secret");
  EXPECT_EQ(ask("POST", ack).status, 401u);
  EXPECT_EQ(ask("POST", ack, "", bob.cookie).status, 403u);
  EXPECT_FALSE(core.alarms.active()[0].acknowledged);
  const WebAnswer done = ask("POST", ack, "", bob.cookie, bob.csrf);
  EXPECT_EQ(done.status, 200u) << done.body;
  EXPECT_EQ(json::parse(done.body)["state"], "acknowledged");
  EXPECT_TRUE(core.alarms.active()[0].acknowledged);
  EXPECT_EQ(core.alarms.active()[0].acknowledged_by, "bob");
  EXPECT_EQ(core.alarms.active()[0].acknowledged_from, SetOrigin::web);
  // An alarm stays in the active list once acknowledged, so a second try finds it and gets 409; a
  // number that was never given out gets 404.
  EXPECT_EQ(ask("POST", ack, "", bob.cookie, bob.csrf).status, 409u);
  EXPECT_EQ(ask("POST", "/api/v1/alarms/99999/ack", "", bob.cookie, bob.csrf).status, 404u);
}

TEST_F(WebApi, ReadingOpenOrAfterSigningIn) {
  start();
  // No set has been made, yet /sets/1 answers 401 and not 404: the session is checked before
  // anything is looked up, and a stranger does not learn what exists.
  for (const char* path : {"/api/v1/channels", "/api/v1/channels/1", "/api/v1/channels/1/params",
                           "/api/v1/channels/1/history", "/api/v1/stream", "/api/v1/sets/1"})
    EXPECT_EQ(ask("GET", path).status, 401u) << path;
  // This endpoint answers without a session, so a client can find out that it has to sign in; it
  // then gets a null user and no token.
  const json info = json::parse(ask("GET", "/api/v1/info").body);
  EXPECT_EQ(info["read"], "login");
  EXPECT_EQ(info["user"], nullptr);
  EXPECT_FALSE(info.contains("csrf"));
  const SignedIn bob = sign_in("bob", "bob's secret");
  const json mine = json::parse(ask("GET", "/api/v1/info", "", bob.cookie).body);
  EXPECT_EQ(mine["user"], json({{"name", "bob"}, {"rights", "read"}}));
  // The token is handed out again to whoever has the session's cookie, so a page that was reloaded
  // can go on without a new sign-in.
  EXPECT_EQ(mine["csrf"], bob.csrf);
  EXPECT_EQ(ask("GET", "/api/v1/channels", "", bob.cookie).status, 200u);
  // Outside the bus, off the network, and no endpoint at all.
  EXPECT_EQ(ask("GET", "/api/v1/channels/9", "", bob.cookie).status, 404u);
  // For reading, an unpublished channel looks the same as one that is not there, while a set to it
  // is answered 403.
  EXPECT_EQ(ask("GET", "/api/v1/channels/4", "", bob.cookie).status, 404u);
  EXPECT_EQ(ask("GET", "/api/v1/nothing", "", bob.cookie).status, 404u);
  EXPECT_EQ(ask("GET", "/api/v2/channels", "", bob.cookie).status, 404u);
  EXPECT_EQ(ask("GET", "/../etc/passwd").status, 404u);
  EXPECT_EQ(ask("GET", "/api/v1/journal", "", bob.cookie).status, 404u);  // no store
  // The path is known and only the method is wrong, hence 405 and not 404.
  EXPECT_EQ(ask("POST", "/api/v1/channels", "", bob.cookie).status, 405u);

  // Signed out: the cookie is cleared and the session is gone.
  const WebAnswer out = ask("POST", "/api/v1/logout", "", bob.cookie);
  // Signing out needs only the cookie; no token was sent.
  EXPECT_EQ(out.status, 204u);
  // Max-Age=0 makes the browser drop its cookie. The request after it sends the old cookie all the
  // same, to show that the server has forgotten the session too.
  EXPECT_NE(out.set_cookie.find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(ask("GET", "/api/v1/channels", "", bob.cookie).status, 401u);

  options.read_open = true;
  server.reset();
  start();
  EXPECT_EQ(ask("GET", "/api/v1/channels").status, 200u);
  // Open reading does not open writing: without a session a set is still 401.
  EXPECT_EQ(ask("POST", "/api/v1/channels/1/set", R"({"code":"W","value":30})").status, 401u);
}

TEST_F(WebApi, SignInIsSlowedThenLockedAndSessionsExpire) {
  options.session_minutes = 30;
  start();
  const std::string wrong = json{{"user", "anna"}, {"password", "guess"}}.dump();
  // The free failures are each answered 401 at once; the next try is turned away with 429 and the
  // seconds to wait.
  for (int i = 0; i < SignInGuard::kFreeFailures; ++i) EXPECT_EQ(ask("POST", "/api/v1/login", wrong).status, 401u);
  WebAnswer slowed = ask("POST", "/api/v1/login", wrong);
  EXPECT_EQ(slowed.status, 429u);
  EXPECT_EQ(json::parse(slowed.body)["retry_after"], 1);
  // Slowed, not locked: after the wait a right password is taken.
  fake.sleep(1);
  const SignedIn anna = sign_in("anna", "anna's secret");
  // Ten failures lock the user for 15 minutes, the right password too.
  for (int i = 0; i < SignInGuard::kLockFailures; ++i) {
    ask("POST", "/api/v1/login", wrong);
    fake.sleep(60);
  }
  const WebAnswer locked = ask("POST", "/api/v1/login", json{{"user", "anna"}, {"password", "anna's secret"}}.dump());
  EXPECT_EQ(locked.status, 429u);
  // A lock begun by the last try has run for one minute, which leaves 15 * 60 - 60 = 840 s. The
  // bound of 800 tells this from mere slowing.
  EXPECT_GT(json::parse(locked.body)["retry_after"].get<int>(), 800);
  // The session made before is still good until it is idle for 30 minutes.
  EXPECT_EQ(ask("GET", "/api/v1/channels", "", anna.cookie).status, 200u);
  // One second short of the limit the session still holds, and this request starts its idle time
  // anew. The full 1800 s that follow are counted from here and end it, so the limit itself is
  // already too long.
  fake.sleep(30 * 60 - 1);
  EXPECT_EQ(ask("GET", "/api/v1/channels", "", anna.cookie).status, 200u);
  fake.sleep(30 * 60);
  EXPECT_EQ(ask("GET", "/api/v1/channels", "", anna.cookie).status, 401u);
  // No password, hash or token in the log.
  for (const std::string& line : log) {
    // Both right passwords contain "secret" and the wrong one is "guess", so these two searches
    // cover every password the test sent; "$y$" is how the stored hashes begin.
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("guess"), std::string::npos) << line;
    EXPECT_EQ(line.find(anna.csrf), std::string::npos) << line;
    EXPECT_EQ(line.find("$y$"), std::string::npos) << line;
  }
}

TEST_F(WebApi, PlainSignInOffThisMachineIsRefusedUnlessAllowed) {
  start();
  WebAsk a;
  a.method = "POST";
  a.path = "/api/v1/login";
  a.body = json{{"user", "anna"}, {"password", "anna's secret"}}.dump();
  a.peer = "192.0.2.7";
  a.peer_loopback = false;
  // The password is right, so this 403 is for the way the request came: over plain HTTP from
  // another machine.
  EXPECT_EQ(server->answer(a).status, 403u);
  options.plain_login = true;
  server.reset();
  start();
  const WebAnswer allowed = server->answer(a);
  EXPECT_EQ(allowed.status, 200u);
  EXPECT_NE(allowed.set_cookie.find("HttpOnly; SameSite=Strict; Path=/"), std::string::npos);
  // Browsers do not in general send a Secure cookie back over plain HTTP, so with that attribute
  // the sign-in would not last to the next request.
  EXPECT_EQ(allowed.set_cookie.find("Secure"), std::string::npos);  // plain HTTP
}

TEST_F(WebApi, ParametersHistoryAndNamesAsText) {
  options.read_open = true;
  // A name with markup and quotes must come back unchanged once the JSON is parsed. It is not
  // escaped for HTML, so a page has to insert it as text.
  core.st.chan_name[1] = "<i>\"x\"";
  start();
  // Before the first reading the groups are an empty list and not an error, so a client can use
  // the same code for both states.
  EXPECT_EQ(json::parse(ask("GET", "/api/v1/channels/1/params").body)["groups"], json::array());
  ASSERT_TRUE(poll_until([&] { return channel_read(1); }));
  fake.sleep(2);
  ASSERT_TRUE(poll_until([&] { return channel_read(1); }));
  const json doc = json::parse(ask("GET", "/api/v1/channels/1").body);
  EXPECT_EQ(doc["name"], "<i>\"x\"");
  EXPECT_TRUE(doc["age"].is_number());
  const json params = json::parse(ask("GET", "/api/v1/channels/1/params").body);
  ASSERT_EQ(params["groups"].size(), 4u);
  EXPECT_EQ(params["groups"][0]["title"]["en"], "numbers");
  const json w = params["groups"][0]["rows"][0];
  EXPECT_EQ(w["code"], "W");
  // The asker has no session here, so this tells that the server takes writes of the code, not
  // that this reader may make them.
  EXPECT_TRUE(w["writable"].get<bool>());
  EXPECT_EQ(w["max"], 4095);
  // The values of this group are words, given as an object with a text for each language, where
  // the first group has numbers.
  EXPECT_EQ(params["groups"][1]["rows"][0]["value"]["en"].get<std::string>().empty(), false);
  const json history = json::parse(ask("GET", "/api/v1/channels/1/history").body);
  EXPECT_FALSE(history["rows"].empty());
  EXPECT_TRUE(history["rows"][0]["x"].is_number());
}

TEST(WebSection, KeysAreReadAndMistakesNamed) {
  const ConfigRead good = read_config(
      "[web]\nlisten = \"0.0.0.0:8443\"\ncert = \"/c.pem\"\nkey = \"/k.pem\"\nread = \"open\"\n"
      "users = \"/u\"\nwrite = true\nplain_login = true\nsession_minutes = 5\n",
      "bus.toml", true);
  ASSERT_TRUE(good.ok()) << good.problems[0].message;
  const WebOptions* w = web_options(good.config.faces);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->listen.text(), "0.0.0.0:8443");
  EXPECT_EQ(w->cert, "/c.pem");
  EXPECT_TRUE(w->read_open && w->write && w->plain_login);
  EXPECT_EQ(w->session_minutes, 5);
  // The defaults: reading after signing in, no writes, no plain sign-in from elsewhere.
  const ConfigRead bare = read_config("[web]\n", "bus.toml", true);
  const WebOptions* d = web_options(bare.config.faces);
  // The section's heading alone is enough to get options; every key has a default.
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->read_open || d->write || d->plain_login);
  EXPECT_EQ(d->listen.text(), "127.0.0.1:8080");
  struct Case {
    const char* text;
    const char* message;
  };
  for (const Case& c : {Case{"[web]\ncert = \"/c.pem\"\n", "HTTPS needs both cert and key"},
                        Case{"[web]\nread = \"all\"\n", "must be \"open\" or \"login\""},
                        Case{"[web]\nsession_minutes = 0\n", "web.session_minutes"},
                        Case{"[web]\nwrites = true\n", "write"}}) {
    const ConfigRead r = read_config(c.text, "bus.toml", true);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.problems[0].message.find(c.message), std::string::npos) << r.problems[0].message;
    EXPECT_EQ(r.problems[0].line, 2) << c.text;
  }
}

TEST(WebRequest, PathsAndBodies) {
  struct Case {
    const char* path;
    WebRoute route;
    int channel;
  };
  // The parser judges the form alone: 12 is taken here, and whether the bus has such a channel is
  // decided later, while 1000 is refused at once. Routes without a channel leave it 0, as the
  // alarm path does, whose 7 is the alarm's number.
  for (const Case& c : {Case{"/api/v1/channels", WebRoute::channels, 0}, Case{"/api/v1/channels/12", WebRoute::channel, 12},
                        Case{"/api/v1/channels/3/set", WebRoute::set, 3}, Case{"/api/v1/channels/3/params", WebRoute::params, 3},
                        Case{"/api/v1/channels/1000", WebRoute::not_found, 0}, Case{"/api/v1/channels/x", WebRoute::not_found, 0},
                        Case{"/api/v1/channels/", WebRoute::not_found, 0}, Case{"/api/v1//info", WebRoute::not_found, 0},
                        Case{"/api/v1/sets/../x", WebRoute::not_found, 0}, Case{"/api/v1/alarms/7/ack", WebRoute::alarm_ack, 0},
                        Case{"/api", WebRoute::not_found, 0}, Case{"/app.js", WebRoute::asset, 0}}) {
    const WebPath p = parse_web_path(c.path);
    EXPECT_EQ(p.route, c.route) << c.path;
    EXPECT_EQ(p.channel, c.channel) << c.path;
  }
  std::string why;
  // 1e999 is well-formed JSON but too large for a double; it must be refused and not go on as
  // infinity.
  EXPECT_FALSE(parse_set_body(R"({"code":"W","value":1e999})", why));
  EXPECT_FALSE(parse_login_body(R"({"user":"a"})", why));
  // The query gives seconds and the result is in milliseconds, hence the factor of 1000.
  EXPECT_EQ(parse_query_time("1766400000"), 1766400000000);
  EXPECT_FALSE(parse_query_time("tomorrow"));
  EXPECT_EQ(cookie_value("a=1; tempbus_session=abc; b=2", "tempbus_session"), "abc");
}

TEST(WebUsers, TheFileIsTheOwnersAndItsLinesAreReplacedInPlace) {
  TempDir dir;
  const std::string path = dir.file("users");
  store_user(path, WebUser{"anna", hash_password("one"), Rights::read});
  store_user(path, WebUser{"carl", hash_password("two"), Rights::write});
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The same name again replaces the line: the list stays at two users in their old order, and the
  // old password no longer works.
  store_user(path, WebUser{"anna", hash_password("three"), Rights::write});
  const auto users = read_users(path);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].name, "anna");  // in its place
  EXPECT_EQ(users[0].rights, Rights::write);
  EXPECT_NE(check_password(users, "anna", "three"), nullptr);
  EXPECT_EQ(check_password(users, "anna", "one"), nullptr);
  EXPECT_EQ(check_password(users, "nobody", "three"), nullptr);
  EXPECT_TRUE(users[1].hash.starts_with("$y$"));
  // A mode the owner chose is kept.
  ::chmod(path.c_str(), 0400);
  // The store must succeed although this mode gives not even the owner leave to write, and must
  // leave the mode as it was.
  store_user(path, WebUser{"dora", hash_password("four"), Rights::read});
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0400u);

  ::chmod(path.c_str(), 0640);
  // The group could read the hashes with this mode, so the whole file is refused, however good its
  // lines are.
  EXPECT_THROW(read_users(path), OperationError);
  ::chmod(path.c_str(), 0600);
  // In turn: a field missing, a hash of another kind, a blank in the name, and rights that do not
  // exist. One such line fails the whole read; it is not skipped.
  for (const char* bad : {"anna:$y$x\n", "anna:plain:read\n", "an na:$y$x:read\n", "anna:$y$x:admin\n"}) {
    // The temporary stream empties the file, writes the one line and closes at the end of this
    // statement, so the read below sees just that line.
    std::ofstream(path) << bad;
    EXPECT_THROW(read_users(path), OperationError) << bad;
  }
  // A missing file is an error too and does not pass for a list without users.
  EXPECT_THROW(read_users(dir.file("none")), OperationError);
}

// A client's socket on 127.0.0.1:port; its reads give up after 3 s.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const timeval wait{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // On failure the socket is closed here and -1 returned; on success the caller owns the
  // descriptor and must close it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends one request and collects the answer until the server closes or a read times out. Requests
// should ask for Connection: close, or each costs the full 3 s. A failed connection gives an empty
// string, which the callers' checks of the status line then reject.
std::string http_exchange(int port, const std::string& ask) {
  const int fd = connect_to(port);
  std::string got;
  // MSG_NOSIGNAL turns a connection the server has already closed into a failed send, where
  // SIGPIPE would end the whole test program.
  if (fd >= 0 && ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ask.size())) {
    char b[4096];
    ssize_t n;
    while ((n = ::recv(fd, b, sizeof b, 0)) > 0) got.append(b, static_cast<std::size_t>(n));
  }
  if (fd >= 0) ::close(fd);
  return got;
}

// Over 127.0.0.1 from the loop: the headers every answer carries, a body
// larger than the bound refused, and an event stream that has every channel
// at once and each new reading as it is taken, without the loop waiting.
TEST_F(WebApi, ServedFromTheLoopWithItsHeadersBoundsAndStream) {
  options.read_open = true;
  options.max_streams = 1;
  start();
  const int port = server->port();
  const std::string info =
      call([port] { return http_exchange(port, "GET /api/v1/info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"); });
  EXPECT_TRUE(info.starts_with("HTTP/1.1 200")) << info;
  for (const char* h : {"Content-Security-Policy: default-src 'self'; script-src 'self';", "X-Content-Type-Options: nosniff",
                        "Referrer-Policy: no-referrer", "Cache-Control: no-store"})
    EXPECT_NE(info.find(h), std::string::npos) << h;
  // The length is declared truthfully, so the 413 is for the size and not for a malformed request.
  const std::string big(5000, 'x');
  const std::string large = call([port, &big] {
    return http_exchange(port, "POST /api/v1/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(big.size()) + "\r\n\r\n" + big);
  });
  EXPECT_TRUE(large.starts_with("HTTP/1.1 413")) << large.substr(0, 80);

  // The system completes the connection from the listen queue and buffers the request, so neither
  // step here has to wait for the loop to run.
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  const std::string get = "GET /api/v1/stream HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
  std::string got;
  // The seconds are those of the virtual clock. Core, server and client take turns on this one
  // thread in steps of 0.2, so nothing here may block.
  auto read_for = [&](double seconds) {
    const double end = fake.monotonic() + seconds;
    char b[8192];
    while (fake.monotonic() < end) {
      // The loop runs the bus and serves the stream; the client reads what came.
      run_core_until(core, [] { return false; }, 0.2);
      serve_once(5);
      // MSG_DONTWAIT ends the reading as soon as the socket is empty; without it each round would
      // stall for the 3 s time-out.
      ssize_t n;
      while ((n = ::recv(fd, b, sizeof b, MSG_DONTWAIT)) > 0) got.append(b, static_cast<std::size_t>(n));
    }
  };
  read_for(0.5);
  EXPECT_NE(got.find("Content-Type: text/event-stream"), std::string::npos) << got.substr(0, 300);
  EXPECT_NE(got.find("event: line\ndata: {\"state\":\"up\"}"), std::string::npos);
  std::size_t channels = 0;
  // Searching on from one past the last hit counts each event once.
  for (auto at = got.find("event: channel"); at != std::string::npos; at = got.find("event: channel", at + 1)) ++channels;
  EXPECT_EQ(channels, 7u);  // 1..8 but 4, which is kept off the network
  EXPECT_EQ(server->streams(), 1u);
  // One stream is the bound here: the next is refused, and the first goes on.
  const std::string second =
      call([port] { return http_exchange(port, "GET /api/v1/stream HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"); });
  EXPECT_TRUE(second.starts_with("HTTP/1.1 503")) << second.substr(0, 80);
  // Dropping the first burst makes sure that a channel event found next is a new reading and not
  // one of those sent at the start.
  got.clear();
  read_for(10);
  EXPECT_NE(got.find("event: channel\ndata: {\"age\":"), std::string::npos) << got.substr(0, 300);
  read_for(16);
  // A line that starts with a colon is a comment in an event stream and browsers ignore it; it
  // must come even though nothing was asked for.
  EXPECT_NE(got.find(": keep-alive"), std::string::npos);
  ::close(fd);
  read_for(16);  // the next comment finds it gone
  EXPECT_EQ(server->streams(), 0u);
}

}  // namespace
}  // namespace tempbus
