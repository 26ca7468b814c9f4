#include "jobs/web_jobs.h"

#include "platform/errors.h"
#include "web/users.h"

namespace tempbus {

int web_passwd_job(const CommandLine& line, std::ostream& out, std::ostream& err) {
  const std::string& file = line.files.at(0);
  const std::string& user = line.files.at(1);
  if (!valid_user_name(user)) {
    err << "tempbus: web passwd: the user name must be 1 to 64 letters, digits, '.', '_', '-' or '@'\n";
    return 1;
  }
  const std::optional<std::string> password = read_password_from_stdin();
  if (!password || password->empty()) {
    err << "tempbus: web passwd: no password on standard input\n";
    return 1;
  }
  try {
    store_user(file, WebUser{user, hash_password(*password), line.write_rights ? Rights::write : Rights::read});
  } catch (const OperationError& e) {
    err << "tempbus: web passwd: " << e.what() << '\n';
    return 1;
  }
  out << "web passwd: " << user << " may " << (line.write_rights ? "read and write" : "read") << " (" << file << ")\n";
  return 0;
}

}  // namespace tempbus
