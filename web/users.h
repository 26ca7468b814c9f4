#pragma once
// The web face's users: a file of `user:hash:rights` lines (rights read or
// write), the hash as /etc/shadow keeps one (yescrypt through libcrypt), the
// file readable by its owner alone, as the MQTT credentials file must be.
// `tempbus web passwd FILE USER [--write]` adds a user or changes one.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tempbus {

enum class Rights { read, write };
std::string_view rights_name(Rights r);  // "read", "write"

struct WebUser {
  std::string name;
  std::string hash;
  Rights rights = Rights::read;
};

// A user name the file can hold: 1 to 64 letters, digits, '.', '_', '-', '@'.
bool valid_user_name(std::string_view name);

// Reads the file; throws OperationError naming it and the reason (missing,
// readable by group or others, a line that is not user:hash:rights).
std::vector<WebUser> read_users(const std::string& path);

// The user of `users` named `name` whose password is `password`, or null.
// A name not in the file costs a hash too, so that the time taken does not
// tell which names exist.
const WebUser* check_password(const std::vector<WebUser>& users, std::string_view name, std::string_view password);

// A yescrypt hash of `password` with a fresh salt; throws OperationError.
std::string hash_password(std::string_view password);

// Adds `name` to the file or replaces its line, the others kept as they are:
// written to a temporary file beside it and renamed over it, its mode kept
// (600 for a file made new). Throws OperationError.
void store_user(const std::string& path, const WebUser& user);

}  // namespace tempbus

namespace tempbus {

// A password from standard input: one line, its end dropped; the terminal
// does not echo it when standard input is one (the prompt then goes to
// standard error). Empty when nothing could be read.
std::optional<std::string> read_password_from_stdin();

// The functions above as the web face's module hands them to the `web
// passwd` job (FaceModule::parts): the program links no libcrypt.
struct WebUsersFile {
  bool (*valid_name)(std::string_view name);
  std::optional<std::string> (*read_password)();
  std::string (*hash)(std::string_view password);
  void (*store)(const std::string& path, const WebUser& user);
};

}  // namespace tempbus
