#pragma once
// A shared module of the program (a face's running part) opened with the
// dynamic loader, and the folders it is looked for in.
#include <string>
#include <vector>

namespace tempbus {

// The folders a module of the program is looked for in, in order: the
// program's own folder (a build tree holds the modules beside the binary),
// the module folder at `relative` from the program's folder (the installed
// layout, wherever its prefix), then `fixed`, the folder the build installs
// to. The program's folder is that of /proc/self/exe, so neither the
// environment nor the way the program was called decides what code it
// loads.
std::vector<std::string> module_folders(const std::string& relative, const std::string& fixed);

// An open module; it stays loaded until the program ends, since a face's
// code may still be on a stack or in a thread when its owner lets go.
class SharedModule {
 public:
  // Opens `path`, binding every symbol now; throws OperationError naming
  // the file and the loader's reason.
  explicit SharedModule(const std::string& path);

  // The address of `symbol`, or null when the module has none.
  void* symbol(const std::string& symbol) const;

 private:
  std::string path_;
  void* handle_;
};

}  // namespace tempbus
