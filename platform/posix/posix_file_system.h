#pragma once
// Parameter files on the local file system. A save never leaves a partly
// written file: it writes a temporary file next to the target, flushes it to
// disk and renames it over the target only on commit. Paths come in code page
// 437 and are stored as UTF-8 names.
#include "platform/file_system.h"

namespace tempbus {

class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<OutputFile> replace(const std::string& path) override;
  std::unique_ptr<InputFile> open(const std::string& path) override;
  bool exists(const std::string& path) override;
  std::unique_ptr<AppendFile> append(const std::string& path) override;
};

}  // namespace tempbus
