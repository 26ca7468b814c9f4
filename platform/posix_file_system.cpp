#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/cp437.h"
#include "platform/errors.h"
#include "platform/unique_fd.h"

namespace tempbus {
namespace {

// A line longer than this is not from a parameter file; reading it whole could
// take all memory.
constexpr std::size_t kMaxLine = 65536;

std::string reason(int err) {
  std::string text = std::error_code(err, std::generic_category()).message();
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

[[noreturn]] void fail(const std::string& path, int err) {
  throw OperationError(path + ": " + reason(err));
}

std::string directory_of(const std::string& name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// The mode a newly created file would get, so the replacement is not left
// readable by its owner only; an existing target keeps its own mode.
mode_t mode_for(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

class PosixOutputFile : public OutputFile {
 public:
  PosixOutputFile(std::string path, std::string target, std::string temp, int fd)
      : path_(std::move(path)), target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

  ~PosixOutputFile() override {
    fd_.reset();
    if (!committed_) ::unlink(temp_.c_str());
  }

  void write(std::string_view bytes) override {
    if (!fd_.valid()) throw OperationError(path_ + ": file already closed");
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(path_, errno);
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void commit() override {
    if (!fd_.valid()) throw OperationError(path_ + ": file already closed");
    if (::fsync(fd_.get()) != 0) fail(path_, errno);
    if (fd_.close() != 0) fail(path_, errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(path_, errno);
    committed_ = true;
    // The rename itself reaches the disk with the directory; the file is in
    // place already, so a failure here is not a failed save.
    const UniqueFd dir(::open(directory_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
  }

 private:
  std::string path_;    // as the program names it, for messages
  std::string target_;  // on disk
  std::string temp_;
  UniqueFd fd_;
  bool committed_ = false;
};

class PosixInputFile : public InputFile {
 public:
  PosixInputFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}


  std::optional<std::string> read_line() override {
    std::string line;
    bool any = false;
    for (;;) {
      if (pos_ == end_) {
        if (eof_ || !fill()) break;
      }
      char c = buffer_[pos_++];
      any = true;
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (line.size() >= kMaxLine) throw OperationError(path_ + ": line too long");
      line += c;
    }
    // A last line without line end still counts.
    if (!any) return std::nullopt;
    return line;
  }

 private:
  bool fill() {
    buffer_.resize(4096);
    for (;;) {
      ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(path_, errno);
      }
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
      if (n == 0) eof_ = true;
      return n > 0;
    }
  }

  std::string path_;
  UniqueFd fd_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

// The file a save must replace: a symbolic link is followed, so the link
// stays and the file it names gets the new contents.
std::string real_target(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  char* real = ::realpath(name.c_str(), nullptr);
  if (real == nullptr) return name;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

}  // namespace

std::unique_ptr<OutputFile> PosixFileSystem::replace(const std::string& path) {
  const std::string target = real_target(cp437_to_utf8(path));
  // A write-protected file stays protected, as if it were opened for writing.
  if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) fail(path, errno);
  std::string dir = directory_of(target);
  std::string base = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
  if (base.empty()) fail(path, EISDIR);
  std::string temp = (dir == "/" ? "" : dir) + "/." + base + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) fail(path, errno);
  temp.assign(name.data());
  if (::fchmod(fd, mode_for(target)) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    fail(path, err);
  }
  return std::make_unique<PosixOutputFile>(path, target, temp, fd);
}

std::unique_ptr<InputFile> PosixFileSystem::open(const std::string& path) {
  int fd = ::open(cp437_to_utf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(path, errno);
  return std::make_unique<PosixInputFile>(path, fd);
}

}  // namespace tempbus
