/*
 * Carries one password change from the command line to the users file: the name is checked before
 * the password is read, and the password before anything is hashed or stored. Each handled failure
 * returns early with its message on `err`.
 */
#include "jobs/web_jobs.h"

#include "gateway/face_modules.h"
#include "platform/errors.h"
#include "web/users.h"
#include "web/web_face.h"

namespace tempbus {

int web_passwd_job(const CommandLine& line, std::ostream& out, std::ostream& err) {
  // The users file's functions, from the web face's module (loaded here, as
  // serve loads it for --web).
  const WebUsersFile* users = nullptr;
  try {
    users = static_cast<const WebUsersFile*>(face_module(kWebFace).parts);
  } catch (const OperationError& e) {
    err << "tempbus: " << e.what() << '\n';
    // 2 sets a failure to get the module apart from a refused or failed change, which returns 1.
    return 2;
  }
  // at() throws std::out_of_range outside both try blocks, so the caller must supply two entries.
  const std::string& file = line.files.at(0);
  const std::string& user = line.files.at(1);
  if (!users->valid_name(user)) {
    err << "tempbus: web passwd: the user name must be 1 to 64 letters, digits, '.', '_', '-' or '@'\n";
    return 1;
  }
  const std::optional<std::string> password = users->read_password();
  if (!password || password->empty()) {
    err << "tempbus: web passwd: no password on standard input\n";
    return 1;
  }
  try {
    users->store(file, WebUser{user, users->hash(*password), line.write_rights ? Rights::write : Rights::read});
  } catch (const OperationError& e) {
    err << "tempbus: web passwd: " << e.what() << '\n';
    return 1;
  }
  out << "web passwd: " << user << " may " << (line.write_rights ? "read and write" : "read") << " (" << file << ")\n";
  return 0;
}

}  // namespace tempbus
