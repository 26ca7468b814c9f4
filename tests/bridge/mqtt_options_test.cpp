// Broker URL, credentials file and bus id: what is taken, and the sentence a
// mistake gets.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/mqtt_options.h"
#include "platform/errors.h"
#include "tests/support/temp_dir.h"

namespace tempbus {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

// Throws an OperationError whose sentence holds `part`.
auto fails_with(const std::string& part) { return ThrowsMessage<OperationError>(HasSubstr(part)); }

TEST(MqttUrlTest, HostPortAndScheme) {
  struct Case {
    std::string url, host;
    int port;
    bool tls;
  };
  const Case cases[] = {
      {"mqtt://broker", "broker", 1883, false},
      {"mqtt://broker:1884", "broker", 1884, false},
      {"mqtts://broker.plant.example", "broker.plant.example", 8883, true},
      {"mqtts://10.0.0.5:9883/", "10.0.0.5", 9883, true},
      {"mqtt://[::1]", "::1", 1883, false},
      {"mqtt://[fd00::5]:1999", "fd00::5", 1999, false},
  };
  for (const Case& c : cases) {
    const MqttUrl u = parse_mqtt_url(c.url);
    EXPECT_EQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_EQ(u.tls, c.tls) << c.url;
  }
  EXPECT_EQ(parse_mqtt_url("mqtt://[::1]").text(), "mqtt://[::1]:1883");
}

TEST(MqttUrlTest, MistakesAreNamed) {
  struct Case {
    std::string url, error;
  };
  const Case cases[] = {
      {"tcp://broker", "must start with mqtt:// or mqtts://"},
      {"broker:1883", "must start with mqtt:// or mqtts://"},
      {"mqtt://", "the host is missing"},
      {"mqtt://:1883", "the host is missing"},
      {"mqtt://broker:", "the port must be a number from 1 to 65535"},
      {"mqtt://broker:0", "the port must be a number from 1 to 65535"},
      {"mqtt://broker:65536", "the port must be a number from 1 to 65535"},
      {"mqtt://broker:18x3", "the port must be a number from 1 to 65535"},
      {"mqtt://broker/plant", "no path is allowed"},
      {"mqtt://[::1:1883", "no closing ]"},
  };
  for (const Case& c : cases) EXPECT_THAT([&] { parse_mqtt_url(c.url); }, fails_with(c.error)) << c.url;
}

TEST(MqttUrlTest, APasswordInTheUrlIsRefusedWithoutRepeatingIt) {
  EXPECT_THAT([] { parse_mqtt_url("mqtt://gw:s3cret@broker"); },
              ThrowsMessage<OperationError>(AllOf(HasSubstr("--mqtt-auth FILE"), Not(HasSubstr("s3cret")))));
}

TEST(CredentialsTest, ReadFromAFileOnlyItsOwnerCanRead) {
  TempDir dir;
  const std::string path = dir / "auth";
  write_file(path, "gateway:pa:ss word\n");
  ::chmod(path.c_str(), 0600);
  const MqttCredentials creds = read_credentials(path);
  EXPECT_EQ(creds.user, "gateway");
  EXPECT_EQ(creds.password, "pa:ss word");  // only the first colon separates

  struct Case {
    std::string content;
    mode_t mode;
    std::string error;
  };
  const Case refused[] = {
      {"gateway:topsecret\n", 0640, "group or others can read it; run chmod 600"},
      {"gateway:topsecret\n", 0604, "group or others can read it"},
      {"topsecret\n", 0600, "must be user:password"},
      {":topsecret\n", 0600, "must be user:password"},
      {"", 0600, "cannot be read or is empty"},
  };
  for (const Case& c : refused) {
    write_file(path, c.content);
    ::chmod(path.c_str(), c.mode);
    EXPECT_THAT([&] { read_credentials(path); },
                ThrowsMessage<OperationError>(AllOf(HasSubstr(c.error), Not(HasSubstr("topsecret")))));
  }
  EXPECT_THAT([&] { read_credentials(dir / "missing"); }, fails_with("cannot be read"));
}

// A self-signed authority, for a CA file that holds a certificate.
constexpr const char* kAuthority = R"(-----BEGIN CERTIFICATE-----
MIIBmjCCAT+gAwIBAgIUPPEUqxNu4SQpH9J42I18FeV6aLYwCgYIKoZIzj0EAwIw
ITEfMB0GA1UEAwwWdGVtcGJ1cyB0ZXN0IGF1dGhvcml0eTAgFw0yNjEyMjYwMTMy
NTdaGA8yMTI2MTIwMjAxMzI1N1owITEfMB0GA1UEAwwWdGVtcGJ1cyB0ZXN0IGF1
dGhvcml0eTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABEV7xJOs4AGHSKy50/ES
i71y+Hya7mxRtAFpWQJQSYAr0to6++AWsroUZW+1eJ4QqwtKO79la2V7L97H8Gq5
AZ+jUzBRMB0GA1UdDgQWBBSsCy0TDY8BgnhA98JRFkKdiglDtDAfBgNVHSMEGDAW
gBSsCy0TDY8BgnhA98JRFkKdiglDtDAPBgNVHRMBAf8EBTADAQH/MAoGCCqGSM49
BAMCA0kAMEYCIQDCkuHMPlX7M+QVNTKjZEf+Si14G2EleJ762fsc2x4LcwIhAOdN
9GrqyAMjxaD2KpwG9Qo1nYkLcy0mUuP8Si7GFMd8
-----END CERTIFICATE-----
)";

TEST(BridgeOptionsTest, ArgumentsChecked) {
  TempDir dir;
  write_file(dir / "auth", "gw:pw\n");
  ::chmod((dir / "auth").c_str(), 0600);
  write_file(dir / "ca.pem", kAuthority);
  BridgeArguments args{"mqtts://broker", dir / "ca.pem", dir / "auth", "", true, true};
  const BridgeOptions o = bridge_options(args, "ttyUSB0");
  EXPECT_TRUE(o.url.tls);
  EXPECT_EQ(o.ca_file, dir / "ca.pem");
  EXPECT_EQ(o.credentials->user, "gw");
  EXPECT_EQ(o.bus_id, "ttyUSB0");
  EXPECT_TRUE(o.discovery && o.writes);
  EXPECT_FALSE(bridge_options(BridgeArguments{"mqtt://broker", "", "", "", false, false}, "demo").credentials);

  struct Case {
    BridgeArguments args;
    std::string error;
  };
  const Case refused[] = {
      {{"", "", "", "", false, false}, "needs a broker"},
      {{"mqtt://broker", dir / "ca.pem", "", "", false, false}, "--mqtt-ca needs an mqtts://"},
      {{"mqtt://broker", "", "", "hall/1", false, false}, "must not contain /, + or #"},
      {{"mqtt://broker", "", "", "hall#", false, false}, "must not contain /, + or #"},
      {{"mqtt://broker", "", dir / "none", "", false, false}, "credentials file"},
  };
  for (const Case& c : refused) EXPECT_THAT([&] { bridge_options(c.args, "ttyUSB0"); }, fails_with(c.error));
}

// A CA file is read at start, so that a wrong one is named before any attempt.
TEST(BridgeOptionsTest, ACaFileMustHoldACertificate) {
  TempDir dir;
  write_file(dir / "key.pem", "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg\n-----END PRIVATE KEY-----\n");
  write_file(dir / "torn.pem", std::string(kAuthority).substr(0, 200));
  ::mkdir((dir / "folder.pem").c_str(), 0700);
  const std::pair<std::string, std::string> cases[] = {
      {dir / "missing.pem", "No such file or directory"},
      {dir / "folder.pem", "cannot be read"},
      {dir / "key.pem", "holds no PEM certificate"},
      {dir / "torn.pem", "holds no PEM certificate"},
  };
  for (const auto& [file, error] : cases)
    EXPECT_THAT([&] { bridge_options(BridgeArguments{"mqtts://broker", file, "", "", false, false}, "x"); },
                fails_with("CA file " + file + ": " + error));
}

}  // namespace
}  // namespace tempbus
