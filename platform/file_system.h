#pragma once
// Parameter files as the program sees them. Every failure throws
// OperationError whose message is "<path>: <reason>".
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tempbus {

// A file being written. Nothing replaces the target until commit(); a file
// destroyed without commit leaves the target as it was and no temporary behind.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual void write(std::string_view bytes) = 0;
  // Flushes to disk and puts the file in place of the target.
  virtual void commit() = 0;
};

class InputFile {
 public:
  virtual ~InputFile() = default;
  // The next line without its line end (CR LF or LF); nothing at end of file.
  virtual std::optional<std::string> read_line() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::unique_ptr<OutputFile> replace(const std::string& path) = 0;
  virtual std::unique_ptr<InputFile> open(const std::string& path) = 0;
  // Whether something is at `path` that a replace would take the place of.
  virtual bool exists(const std::string& path) {
    try {
      open(path);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
};

}  // namespace tempbus
