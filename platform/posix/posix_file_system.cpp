#include "platform/posix/posix_file_system.h"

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
#include "platform/posix/unique_fd.h"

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

class PosixAppendFile : public AppendFile {
 public:
  PosixAppendFile(std::string path, int fd, bool was_empty) : path_(std::move(path)), fd_(fd), was_empty_(was_empty) {}
  ~PosixAppendFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void append(std::string_view bytes) override {
    if (fd_ < 0) throw OperationError(path_ + ": file already closed");
    const off_t before = ::lseek(fd_, 0, SEEK_END);
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        // Half a row would be read as a row of its own, and the next run's
        // first row would be appended to it.
        if (before >= 0 && ::ftruncate(fd_, before) != 0) {
          // The torn piece stays; the next run starts a new line after it.
        }
        fail(path_, err);
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  bool was_empty() const override { return was_empty_; }

  void close() override {
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
      const int err = errno;
      ::close(fd);
      fail(path_, err);
    }
    if (::close(fd) != 0) fail(path_, errno);
  }

 private:
  std::string path_;
  int fd_;
  bool was_empty_;
};

// A link in a directory that every user may write to and that only lets
// owners remove their files (/tmp) is followed only when it belongs to this
// user or to the directory's owner, as the kernel itself follows links there:
// another user's link must not choose which file a save replaces.
void check_link_may_be_followed(const std::string& path, const std::string& link, const struct stat& link_stat) {
  struct stat dir {};
  if (::stat(directory_of(link).c_str(), &dir) != 0) return;
  const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
  if (!shared || link_stat.st_uid == ::geteuid() || link_stat.st_uid == dir.st_uid) return;
  throw OperationError(path + ": not followed: " + link + " is a link of another user in a shared directory");
}

// The file a save must replace: a symbolic link is followed, so the link
// stays and the file it names gets the new contents. Every link on the way is
// checked as the kernel would check it.
std::string real_target(const std::string& path, const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  std::string hop = name;
  for (int hops = 0; hops < 40 && ::lstat(hop.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
    check_link_may_be_followed(path, hop, st);
    std::vector<char> to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4095) + 1);
    const ssize_t n = ::readlink(hop.c_str(), to.data(), to.size());
    if (n < 0) break;
    const std::string next(to.data(), static_cast<std::size_t>(n));
    if (next.empty()) break;
    hop = next.front() == '/' ? next : directory_of(hop) + "/" + next;
  }
  char* real = ::realpath(name.c_str(), nullptr);
  if (real == nullptr) return name;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

}  // namespace

std::unique_ptr<OutputFile> PosixFileSystem::replace(const std::string& path) {
  const std::string target = real_target(path, cp437_to_utf8(path));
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

std::unique_ptr<AppendFile> PosixFileSystem::append(const std::string& path) {
  // The kernel follows a link at the path itself here, with its own rules
  // for links planted in shared directories.
  const std::string name = cp437_to_utf8(path);
  int fd = ::open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  // A file that may be written but not read is appended to all the same.
  if (fd < 0 && errno == EACCES) fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fail(path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    fail(path, err);
  }
  auto file = std::make_unique<PosixAppendFile>(path, fd, st.st_size == 0);
  char last = 0;
  if (S_ISREG(st.st_mode) && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
    file->append("\n");
  return file;
}

bool PosixFileSystem::exists(const std::string& path) {
  struct stat st {};
  return ::stat(cp437_to_utf8(path).c_str(), &st) == 0;
}

std::unique_ptr<InputFile> PosixFileSystem::open(const std::string& path) {
  int fd = ::open(cp437_to_utf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(path, errno);
  return std::make_unique<PosixInputFile>(path, fd);
}

}  // namespace tempbus
