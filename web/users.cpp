/*
 * Reads, checks and rewrites the file of web users, and reads a new password from the terminal. At
 * a sign-in the caller loads the whole file with read_users() and passes the list to
 * check_password(), which returns a pointer into that list, so the list must outlive it. To change
 * a user, the password goes through hash_password() and the result through store_user(), which
 * replaces the file in one step. Failures with the file are thrown as OperationError with its
 * path.
 */
#include "web/users.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/errors.h"

namespace tempbus {
namespace {

[[noreturn]] void fail(const std::string& path, const std::string& why) {
  throw OperationError("users file " + path + ": " + why);
}

// crypt_r's work area is large (tens of KiB): on the heap, once per call.
std::string crypt_text(std::string_view password, const char* setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  // crypt_r wants a text that ends in a null byte, which a string_view does not promise.
  const std::string phrase(password);
  const char* out = crypt_r(phrase.c_str(), setting, data.get());
  // A failed crypt gives null or a text beginning with '*'.
  if (out == nullptr || out[0] == '*') return {};
  return out;
}

// Equal texts, compared in a time that depends on their lengths alone.
bool same_text(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string line_of(const WebUser& u) { return u.name + ":" + u.hash + ":" + std::string(rights_name(u.rights)); }

}  // namespace

std::string_view rights_name(Rights r) { return r == Rights::write ? "write" : "read"; }

bool valid_user_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-' || c == '@';
    if (!ok) return false;
  }
  return true;
}

std::vector<WebUser> read_users(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) fail(path, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) fail(path, "not a regular file");
  if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) fail(path, "group or others can read it; run chmod 600 " + path);
  std::ifstream in(path);
  if (!in) fail(path, "cannot be read");
  std::vector<WebUser> users;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // The name ends at the first colon and the rights begin after the last: `ann:HASH:read` gives
    // colons at 3 and 8, so the hash is the 4 characters from 4. With a single colon first equals
    // last and the line is refused.
    const auto first = line.find(':');
    const auto last = line.rfind(':');
    const std::string where = "line " + std::to_string(number);
    if (first == std::string::npos || first == last) fail(path, where + " is not user:hash:rights");
    WebUser u;
    u.name = line.substr(0, first);
    u.hash = line.substr(first + 1, last - first - 1);
    const std::string rights = line.substr(last + 1);
    if (!valid_user_name(u.name)) fail(path, where + ": the user name is not a plain name");
    if (u.hash.empty() || u.hash[0] != '$') fail(path, where + ": the hash is not a crypt hash");
    // The rights stay at their default, read, unless the line says write; any word but these two
    // stops the reading of the whole file.
    if (rights == "write") u.rights = Rights::write;
    else if (rights != "read") fail(path, where + ": the rights must be read or write");
    users.push_back(std::move(u));
  }
  return users;
}

const WebUser* check_password(const std::vector<WebUser>& users, std::string_view name, std::string_view password) {
  // The hash a missing name is checked against: made once, of nothing anyone types.
  static const std::string stand_in = hash_password("\x01 no such user \x01");
  const WebUser* found = nullptr;
  // The loop has no break: if a name stands twice, its last line counts.
  for (const WebUser& u : users)
    if (u.name == name) found = &u;
  const std::string& hash = found ? found->hash : stand_in;
  // The stored hash serves as the setting too, because it begins with the method and the salt. The
  // right password therefore gives back the whole text.
  const std::string computed = crypt_text(password, hash.c_str());
  const bool match = !computed.empty() && same_text(computed, hash);
  return found && match ? found : nullptr;
}

std::string hash_password(std::string_view password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // A null entropy source makes libcrypt take its own from the kernel.
  if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) == nullptr)
    throw OperationError(std::string("cannot make a salt: ") + std::strerror(errno));
  std::string hash = crypt_text(password, setting);
  if (hash.empty()) throw OperationError("cannot hash the password");
  return hash;
}

void store_user(const std::string& path, const WebUser& user) {
  if (!valid_user_name(user.name)) fail(path, "the user name " + user.name + " is not a plain name");
  std::string text;
  mode_t mode = 0600;
  bool replaced = false;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    mode = info.st_mode & 07777;
    std::ifstream in(path);
    if (!in) fail(path, "cannot be read");
    std::string line;
    while (std::getline(in, line)) {
      const auto colon = line.find(':');
      // The first line with this name is replaced in place and further ones are dropped. Comments
      // pass through unchanged, since a valid name cannot begin with '#'.
      if (colon != std::string::npos && line.substr(0, colon) == user.name) {
        if (!replaced) text += line_of(user) + "\n";
        replaced = true;
        continue;
      }
      text += line + "\n";
    }
  } else if (errno != ENOENT) {
    fail(path, std::strerror(errno));
  }
  if (!replaced) text += line_of(user) + "\n";

  // The temporary file lies in the same directory because rename replaces a file atomically only
  // within one file system. Readers thus see either the old text or the new one. O_EXCL refuses a
  // file that already has the temporary name.
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fail(path, "cannot write " + temp + ": " + std::strerror(errno));
  // open() creates the file for the owner alone and subject to the umask; fchmod then sets exactly
  // the mode wanted.
  bool ok = ::fchmod(fd, mode) == 0;
  std::size_t at = 0;
  while (ok && at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) at += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the real name on an
  // incomplete file.
  ok = ok && ::fsync(fd) == 0;
  // Kept because close() may overwrite errno before the reason is reported.
  const int saved = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int why = ok ? errno : saved;
    ::unlink(temp.c_str());
    fail(path, std::string("cannot be written: ") + std::strerror(why));
  }
}

}  // namespace tempbus

#include <termios.h>

namespace tempbus {

std::optional<std::string> read_password_from_stdin() {
  const bool tty = ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  if (tty && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    ::write(STDERR_FILENO, "Password: ", 10);
  }
  std::string line;
  bool got = false;
  char c;
  while (true) {
    // Reading byte by byte leaves whatever follows the newline in standard input for the next
    // reader.
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got = true;
    if (c == '\n') break;
    line += c;
    if (line.size() > 4096) break;
  }
  if (tty) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    ::write(STDERR_FILENO, "\n", 1);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // An empty line sets `got` and returns an empty text; end of input before the first byte returns
  // nullopt.
  if (!got) return std::nullopt;
  return line;
}

}  // namespace tempbus
