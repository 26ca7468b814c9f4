// The bridge's options checked for its start: the CA file read with OpenSSL,
// the credentials file read. Part of the face's module, so that only a
// program that runs the bridge loads OpenSSL.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bridge/mqtt_options.h"
#include "platform/errors.h"

namespace tempbus {
namespace {

[[noreturn]] void fail(const std::string& sentence) { throw OperationError(sentence); }

}  // namespace

void check_ca_file(const std::string& path) {
  errno = 0;
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) fail("CA file " + path + ": " + std::strerror(errno));
  // Every certificate of the file must parse; at least one must be there.
  int count = 0;
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++count;
  }
  const bool read_error = std::ferror(f) != 0;
  std::fclose(f);
  ERR_clear_error();
  if (read_error) fail("CA file " + path + ": cannot be read");
  if (count == 0) fail("CA file " + path + ": holds no PEM certificate");
}

BridgeOptions bridge_options(const BridgeArguments& args, std::string_view default_id) {
  if (args.url.empty()) fail("the bridge needs a broker: --mqtt mqtt://HOST[:PORT]");
  BridgeOptions o;
  o.url = parse_mqtt_url(args.url);
  if (!args.ca_file.empty() && !o.url.tls) fail("--mqtt-ca needs an mqtts:// broker URL");
  if (!args.ca_file.empty()) check_ca_file(args.ca_file);
  o.ca_file = args.ca_file;
  o.auth_file = args.auth_file;
  if (!args.auth_file.empty()) o.credentials = read_credentials(args.auth_file);
  else if (args.credentials) o.credentials = args.credentials;
  o.bus_id = args.bus_id.empty() ? std::string(default_id) : args.bus_id;
  check_bus_id(o.bus_id);
  o.discovery = args.discovery;
  o.writes = args.writes;
  o.qos = args.qos;
  o.deadband = args.deadband;
  return o;
}

}  // namespace tempbus
