#include "platform/posix/shared_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "platform/errors.h"

namespace tempbus {

std::vector<std::string> module_folders(const std::string& relative, const std::string& fixed) {
  namespace fs = std::filesystem;
  std::vector<std::string> folders;
  const auto add = [&folders](const fs::path& folder) {
    const std::string text = folder.lexically_normal().string();
    for (const std::string& f : folders)
      if (f == text) return;
    folders.push_back(text);
  };
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && self.is_absolute()) {
    add(self.parent_path());
    if (!relative.empty()) add(self.parent_path() / relative);
  }
  if (!fixed.empty()) add(fs::path(fixed));
  return folders;
}

SharedModule::SharedModule(const std::string& path) : path_(path) {
  // RTLD_LOCAL: a module's own symbols stay its own, so two modules that
  // carry the same helper layer do not bind to each other's copy.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    throw OperationError(path + ": cannot be loaded (" + (why ? why : "no reason given") + ")");
  }
}

void* SharedModule::symbol(const std::string& symbol) const {
  dlerror();
  return dlsym(handle_, symbol.c_str());
}

}  // namespace tempbus
