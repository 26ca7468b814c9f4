/*
 * Makes the web face loadable as a module. prepare() checks the named files, make() builds a
 * WebFace, and that object owns the WebServer doing the work. tempbus_face_web holds these entry
 * points together with the user file functions.
 */
#include "web/web_module.h"

#include <fstream>

#include "history/history_face.h"
#include "platform/errors.h"
#include "web/users.h"
#include "web/web_face.h"

namespace tempbus {
namespace {

void readable(const std::string& path, std::string_view what) {
  std::ifstream in(path, std::ios::binary);
  std::string first;
  // The first line must hold the PEM marker, so other text on it or an empty first line is
  // refused.
  if (!in || !std::getline(in, first)) throw OperationError("web: the " + std::string(what) + " file " + path + " cannot be read");
  if (first.find("-----BEGIN") == std::string::npos)
    throw OperationError("web: the " + std::string(what) + " file " + path + " is not PEM text");
}

// The certificate, the key and the users file are named before the program
// begins, as the bridge's CA file is.
void prepare(const FaceSettings& faces, const FaceLine&) {
  const WebOptions* w = web_options(faces);
  if (!w) return;
  if (!w->cert.empty()) readable(w->cert, "certificate");
  if (!w->key.empty()) readable(w->key, "key");
  // The list is thrown away; the call is made for the errors it throws.
  if (!w->users.empty()) (void)read_users(w->users);
}

std::unique_ptr<RunningFace> make(FaceMaking& making) { return std::make_unique<WebFace>(making); }

const WebUsersFile kUsersFile{
    .valid_name = valid_user_name,
    .read_password = read_password_from_stdin,
    .hash = hash_password,
    .store = store_user,
};

}  // namespace

WebFace::WebFace(FaceMaking& making) {
  WebFacts facts;
  facts.bus = making.bus;
  facts.version = making.version;
  // Without the other faces' settings the history path stays empty, and the server then keeps
  // recent readings in memory.
  if (making.all != nullptr) facts.history = history_options(*making.all).file;
  server_ = std::make_unique<WebServer>(making.core, making.clock, std::any_cast<const WebOptions&>(making.settings),
                                        std::move(facts), making.log, making.loop);
}

std::vector<FaceGauge> WebFace::gauges() {
  return {FaceGauge{"tempbus_web_streams", "Event streams of the web face open.",
                    [this] { return static_cast<double>(server_->streams()); }}};
}

// extern "C" gives this const object external linkage and a symbol name without the namespace, so
// it can be looked up by name.
extern "C" const FaceModule tempbus_face_web{
    .name = "web", .version = TEMPBUS_VERSION, .make = make, .prepare = prepare, .parts = &kUsersFile};

}  // namespace tempbus
