/*
 * Finds a face's running part by name: first among the built-in ones, then among those loaded
 * earlier, and last by loading a shared library. A load takes the first folder that holds the file
 * and checks the exported object's name, maker and version before keeping it. A failed load throws
 * with nothing cached, so the next call searches again.
 */
#include "gateway/face_modules.h"

#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/errors.h"
#include "platform/posix/shared_module.h"

namespace tempbus {
namespace {

std::span<const FaceModule* const> built_in;

const FaceModule& load(const FaceDescriptor& face) {
  namespace fs = std::filesystem;
  const std::string file = face_module_file(face.name);
  const std::string what = "the " + std::string(face.name) + " face";
  const std::vector<std::string> folders = module_folders(TEMPBUS_MODULE_RELATIVE, TEMPBUS_MODULE_DIR);
  std::string path;
  for (const std::string& folder : folders) {
    std::error_code ec;
    // With the error_code overload, a folder that is missing or can't be read counts as not
    // holding the file, and the search goes on.
    if (fs::is_regular_file(fs::path(folder) / file, ec)) {
      path = (fs::path(folder) / file).string();
      break;
    }
  }
  if (path.empty()) {
    std::string looked;
    for (const std::string& folder : folders) looked += (looked.empty() ? "" : ", ") + folder;
    throw OperationError(what + " needs its module " + file + ", which is in none of " + looked);
  }
  auto module = std::make_unique<SharedModule>(path);
  const std::string symbol = "tempbus_face_" + std::string(face.name);
  const auto* running = static_cast<const FaceModule*>(module->symbol(symbol));
  if (running == nullptr || running->name != face.name || !running->make)
    throw OperationError(what + ": " + path + " is not its module (it has no " + symbol + ")");
  if (running->version != TEMPBUS_VERSION)
    throw OperationError(what + ": " + path + " belongs to tempbus " + std::string(running->version) +
                         ", not to this tempbus " + TEMPBUS_VERSION);
  // The returned reference points into the library, so its SharedModule must stay alive after this
  // call; one refused above never gets here.
  static std::vector<std::unique_ptr<SharedModule>> kept;
  kept.push_back(std::move(module));
  return *running;
}

}  // namespace

std::string face_module_file(std::string_view name) { return "tempbus-face-" + std::string(name) + ".so"; }

// Only the span is stored, so the caller's array must outlive later face_module calls.
void use_built_in_faces(std::span<const FaceModule* const> modules) { built_in = modules; }

const FaceModule& face_module(const FaceDescriptor& face) {
  for (const FaceModule* m : built_in)
    if (m->name == face.name) return *m;
  static std::map<std::string, const FaceModule*, std::less<>> loaded;
  if (const auto it = loaded.find(face.name); it != loaded.end()) return *it->second;
  const FaceModule& m = load(face);
  loaded.emplace(std::string(face.name), &m);
  return m;
}

}  // namespace tempbus
