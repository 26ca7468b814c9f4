#pragma once
// Parameter files as the program sees them. Every failure throws
// OperationError whose message is "<path>: <reason>".
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors.h"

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

// A file that grows by whole pieces (the rows of a log). A piece is written
// whole or not at all: what part of it reached the file is taken back.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  virtual void append(std::string_view bytes) = 0;
  // True when the file held nothing when it was opened.
  virtual bool was_empty() const = 0;
  // Puts what was written on the disk and closes the file.
  virtual void close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::unique_ptr<OutputFile> replace(const std::string& path) = 0;
  virtual std::unique_ptr<InputFile> open(const std::string& path) = 0;
  // Opens the file at `path` to write at its end, creating it when missing. A
  // file that does not end in a line end gets one first, so a row torn by an
  // earlier run stays apart from the next.
  virtual std::unique_ptr<AppendFile> append(const std::string& path) {
    throw OperationError(path + ": cannot be appended to here");
  }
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
