// The metrics endpoint: the exposition of the channel reports (no sample for
// a value never read), the answers by path, and a scrape over 127.0.0.1
// served from the loop.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "metrics/metrics_server.h"
#include "tests/faces/face_rig.h"

namespace tempbus {
namespace {

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(MetricsExposition, ValuesOnlyOnceReadLabelsEscaped) {
  MetricsSnapshot s;
  s.bus = "hall1";
  s.version = "1.0.0";
  ChannelReport read;
  read.channel = 1;
  read.name = "oven \"A\"\\1";
  read.unit = "°C";
  read.scale = 0.1;
  read.has_values = read.has_params = true;
  read.x = 250;
  read.w = 300;
  read.y = 40;
  read.alarm_high = true;
  read.available = true;
  read.values_age = 1.5;
  ChannelReport never;
  never.channel = 2;
  never.name = "zone 2";
  s.channels = {read, never};
  s.traffic.channel[1].accepted = 7;
  s.traffic.channel[2].rejected[static_cast<std::size_t>(Rejection::checksum)] = 2;
  s.writes.refused = 3;
  s.modbus_clients = 4;
  const std::string text = render_metrics(s);
  const std::string one = R"(bus="hall1",channel="1",name="oven \"A\"\\1")";
  for (const std::string& line : std::vector<std::string>{
           "tempbus_process_value{" + one + R"(,unit="°C"} 25)",
           "tempbus_setpoint{" + one + "} 30",
           "tempbus_output{" + one + "} 40",
           "tempbus_alarm{" + one + R"(,kind="high"} 1)",
           "tempbus_alarm{" + one + R"(,kind="low"} 0)",
           "tempbus_value_age_seconds{" + one + "} 1.5",
           "tempbus_channel_available{" + one + "} 1",
           R"(tempbus_channel_available{bus="hall1",channel="2",name="zone 2"} 0)",
           R"(tempbus_frames_total{bus="hall1",verdict="accepted"} 7)",
           R"(tempbus_frames_total{bus="hall1",verdict="checksum"} 2)",
           R"(tempbus_writes_total{bus="hall1",result="refused"} 3)",
           R"(tempbus_modbus_clients{bus="hall1"} 4)",
           R"(tempbus_line_up{bus="hall1"} 1)",
           R"(tempbus_build_info{bus="hall1",version="1.0.0"} 1)",
           "# TYPE tempbus_frames_total counter",
       })
    EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
  // Channel 2 was never read: no value samples, only its availability.
  std::size_t samples = 0;
  for (std::size_t at = 0; (at = text.find("channel=\"2\"", at)) != std::string::npos; ++at) ++samples;
  EXPECT_EQ(samples, 1u);
  // No bridge: no broker sample.
  EXPECT_EQ(text.find("tempbus_broker_connected"), std::string::npos);
}

class MetricsEndpoint : public ::testing::Test, public FaceRig {
 protected:
  MetricsEndpoint() {
    MetricsOptions o;
    o.listen = ListenAddress{"127.0.0.1", 0};
    server = std::make_unique<MetricsServer>(core, fake, o, MetricsFacts{"demo", "1.0.0", {}, {}, {}}, sink, loop);
  }
  std::unique_ptr<MetricsServer> server;
};

TEST_F(MetricsEndpoint, AnswersByPathAndLineHealth) {
  struct Case {
    const char* method;
    const char* path;
    unsigned status;
  };
  for (const Case& k : {Case{"GET", "/metrics", 200}, Case{"HEAD", "/metrics", 200}, Case{"GET", "/healthz", 200},
                        Case{"GET", "/", 404}, Case{"GET", "/metrics/x", 404}, Case{"POST", "/metrics", 405},
                        Case{"DELETE", "/other", 404}})
    EXPECT_EQ(server->answer(k.method, k.path).status, k.status) << k.method << " " << k.path;
  core.link.status = LinkStatus::lost;
  core.link.lost_reason = "tcp:gw:4001: connection refused";
  const HttpAnswer lost = server->answer("GET", "/healthz");
  EXPECT_EQ(lost.status, 503u);
  EXPECT_EQ(lost.body, "line lost: tcp:gw:4001: connection refused\n");
  core.link.status = LinkStatus::silent;
  EXPECT_EQ(server->answer("GET", "/healthz").status, 503u);
  EXPECT_NE(server->answer("GET", "/metrics").body.find("tempbus_line_up{bus=\"demo\"} 0\n"), std::string::npos);
}

TEST_F(MetricsEndpoint, AScrapeIsServedFromTheLoop) {
  ASSERT_TRUE(poll_until([&] { return channel_read(1); }));
  const std::string response = call([port = server->port()] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const std::string ask = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
      ::send(fd, ask.data(), ask.size(), 0);
      char b[4096];
      ssize_t n;
      while ((n = ::recv(fd, b, sizeof b, 0)) > 0) got.append(b, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return got;
  });
  EXPECT_TRUE(response.starts_with("HTTP/1.1 200")) << response.substr(0, 200);
  EXPECT_NE(response.find("text/plain; version=0.0.4"), std::string::npos);
  EXPECT_NE(response.find("tempbus_process_value{bus=\"demo\",channel=\"1\""), std::string::npos);
}

}  // namespace
}  // namespace tempbus
