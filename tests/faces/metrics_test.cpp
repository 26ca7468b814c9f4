// The metrics endpoint: the exposition of the channel reports (no sample for
// a value never read), the answers by path, and a scrape over 127.0.0.1
// served from the loop.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "metrics/metrics_server.h"
#include "tests/faces/face_rig.h"

namespace tempbus {
namespace {

// Matches a whole line, not a part of one. The newline put in front lets the first line of the
// text match too, and the one behind keeps a sample of 1 from passing for 10 or 1.5. A last line
// without its newline does not match.
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The snapshot is filled by hand and rendered once, with no server, loop or socket, so a failure
// here lies in render_metrics or in the expected lines.
TEST(MetricsExposition, ValuesOnlyOnceReadNamesOnTheInfoMetric) {
  MetricsSnapshot s;
  s.bus = "hall1";
  s.version = "1.0.0";
  ChannelReport read;
  read.channel = 1;
  // The name holds two quotes and a backslash. Inside a label value each must come out with a
  // backslash before it, as the first expected line below has it.
  read.name = "oven \"A\"\\1";
  read.unit = "°C";
  // The scale applies to X and W but not to Y: 250 comes out as 25 and 300 as 30, while 40 stays
  // 40.
  read.scale = 0.1;
  read.has_values = read.has_params = true;
  read.x = 250;
  read.w = 300;
  read.y = 40;
  read.alarm_high = true;
  read.available = true;
  read.values_age = 1.5;
  // Has no more than its number and name. With has_values and has_params left alone it stands for
  // a channel that gave no reply yet, so its value families must be missing rather than 0.
  ChannelReport never;
  never.channel = 2;
  never.name = "zone 2";
  s.channels = {read, never};
  // The index is the channel number, and index 0 takes the frames that belong to no channel.
  // tempbus_frames_total sums over all of them: 7 accepted from channel 1, 2 checksum from channel
  // 2 and 1 not_requested from index 0.
  s.traffic.channel[1].accepted = 7;
  s.traffic.channel[2].rejected[static_cast<std::size_t>(Rejection::checksum)] = 2;
  s.traffic.channel[0].rejected[static_cast<std::size_t>(Rejection::not_requested)] = 1;
  // Three different pairs of origin and outcome, each counted once, so a mix-up of the two labels
  // shows. A pair that did not occur is still written, with 0, as the line for file and
  // not_verified checks.
  s.sets.add(SetOrigin::modbus, SetOutcome::refused);
  s.sets.add(SetOrigin::console, SetOutcome::superseded);
  s.sets.add(SetOrigin::mqtt, SetOutcome::verified);
  s.line = LinkStatus::silent;
  // A gauge brings its own name and help text but no labels; the renderer adds the bus label to
  // its sample.
  s.gauges.push_back(MetricsSnapshot::Gauge{"tempbus_modbus_clients", "Modbus-TCP clients connected.", 4});
  s.process.cpu_seconds = 0.25;
  s.process.open_fds = 9;
  const std::string text = render_metrics(s);
  // The labels are compared as text, so their order counts: bus, channel, then what the family
  // adds. The braces are left out here because some families put a further label before the
  // closing one.
  const std::string one = R"(bus="hall1",channel="1")";
  for (const std::string& line : std::vector<std::string>{
           R"(tempbus_channel_info{bus="hall1",channel="1",name="oven \"A\"\\1",unit="°C"} 1)",
           R"(tempbus_channel_info{bus="hall1",channel="2",name="zone 2",unit=""} 1)",
           "tempbus_process_value{" + one + "} 25",
           "tempbus_setpoint{" + one + "} 30",
           "tempbus_output{" + one + "} 40",
           "tempbus_alarm{" + one + R"(,kind="high"} 1)",
           "tempbus_alarm{" + one + R"(,kind="low"} 0)",
           "tempbus_value_age_seconds{" + one + "} 1.5",
           "tempbus_channel_available{" + one + "} 1",
           R"(tempbus_channel_available{bus="hall1",channel="2"} 0)",
           "tempbus_channel_frames_total{" + one + R"(,verdict="accepted"} 7)",
           R"(tempbus_channel_frames_total{bus="hall1",channel="2",verdict="checksum"} 2)",
           R"(tempbus_frames_total{bus="hall1",verdict="accepted"} 7)",
           R"(tempbus_frames_total{bus="hall1",verdict="checksum"} 2)",
           R"(tempbus_frames_total{bus="hall1",verdict="not_requested"} 1)",
           R"(tempbus_writes_total{bus="hall1",origin="modbus",outcome="refused"} 1)",
           R"(tempbus_writes_total{bus="hall1",origin="console",outcome="superseded"} 1)",
           R"(tempbus_writes_total{bus="hall1",origin="mqtt",outcome="verified"} 1)",
           R"(tempbus_writes_total{bus="hall1",origin="file",outcome="not_verified"} 0)",
           R"(tempbus_line_state{bus="hall1",state="up"} 0)",
           R"(tempbus_line_state{bus="hall1",state="lost"} 0)",
           R"(tempbus_line_state{bus="hall1",state="silent"} 1)",
           R"(tempbus_line_up{bus="hall1"} 0)",
           R"(tempbus_modbus_clients{bus="hall1"} 4)",
           R"(tempbus_build_info{bus="hall1",version="1.0.0"} 1)",
           "process_cpu_seconds_total 0.25",
           "process_open_fds 9",
           "# TYPE tempbus_frames_total counter",
           "# TYPE process_cpu_seconds_total counter",
       })
    EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
  // The name and unit are on the info metric only.
  EXPECT_EQ(text.find("name=\"", text.find("# HELP tempbus_process_value")), std::string::npos) << text;
  // Channel 2 was never read: no value samples, only its availability, its
  // frames and its info.
  for (const char* family : {"tempbus_process_value", "tempbus_setpoint", "tempbus_output", "tempbus_alarm",
                             "tempbus_sensor_error", "tempbus_value_age_seconds"})
    EXPECT_EQ(text.find(std::string(family) + R"({bus="hall1",channel="2")"), std::string::npos) << family;
  // No bridge: no broker sample; a process figure not read: no family.
  EXPECT_EQ(text.find("tempbus_broker_connected"), std::string::npos);
  EXPECT_EQ(text.find("process_max_fds"), std::string::npos);
}

// A sample's value reads as printf's "%.10g" of it, whichever way it is written.
TEST(MetricsExposition, ValuesAsTenSignificantDigits) {
  // The values sit around the points where %.10g changes its form. 9999999999 has ten digits and
  // is written in full, 10000000000 has eleven and becomes 1e+10, 1e-7 becomes 1e-07,
  // 1234.56789012 is rounded to 1234.56789, and -0.0 keeps its sign as -0.
  for (double v : {0.0, -0.0, 1.0, -7.0, 40.0, 9999999999.0, 10000000000.0, 123456789012.0, -2500000000.0, 0.25, -3.5,
                   21.5, 1e-7, 1234.56789012, 4294967295.0}) {
    MetricsSnapshot s;
    s.bus = "b";
    // This sample carries no labels and no scale, so the number set here is the number printed.
    s.process.cpu_seconds = v;
    const std::string text = render_metrics(s);
    char want[40];
    std::snprintf(want, sizeof want, "\nprocess_cpu_seconds_total %.10g\n", v);
    EXPECT_NE(text.find(want), std::string::npos) << want << text;
  }
}

// The exposition kept between scrapes renders again what changed, whatever
// changed: each step, one change after the other, must give render_metrics's
// text of the same snapshot.
TEST(MetricsExposition, TheKeptTextFollowsEveryChange) {
  MetricsSnapshot s;
  s.bus = "hall1";
  s.version = "1.0.0";
  for (int ch : {1, 2, 3}) {
    ChannelReport r;
    r.channel = ch;
    r.name = "zone " + std::to_string(ch);
    r.unit = "°C";
    r.has_values = r.has_params = true;
    // Raw values 201, 202 and 203. The scale is left at its default, which prints them unchanged,
    // so the first step expects 202 for channel 2.
    r.x = static_cast<int16_t>(200 + ch);
    r.available = true;
    r.values_age = 0.5;
    s.channels.push_back(r);
  }
  s.process.cpu_seconds = 0.5;
  // One change to the shared snapshot, and a line that proves the change reached the text.
  struct Step {
    const char* what;
    std::function<void(MetricsSnapshot&)> change;
    std::string line;  // a line of the text after it
  };
  const std::string two = R"(bus="hall1",channel="2")";
  // The changes add up, so the order of the steps matters. Taking channel 3 away still expects 5
  // accepted frames because an earlier step counted them on channel 2, and the new bus name
  // expects tempbus_line_up 0 because the line was lost one step before.
  const Step steps[] = {
      {"nothing", [](MetricsSnapshot&) {}, "tempbus_process_value{" + two + "} 202"},
      {"the ages only", [](MetricsSnapshot& t) { t.channels[1].values_age = 2.25; },
       "tempbus_value_age_seconds{" + two + "} 2.25"},
      {"a rename", [](MetricsSnapshot& t) { t.channels[1].name = "oven"; },
       "tempbus_channel_info{" + two + R"(,name="oven",unit="°C"} 1)"},
      {"X", [](MetricsSnapshot& t) { t.channels[1].x = 250; }, "tempbus_process_value{" + two + "} 250"},
      {"the channel gone quiet", [](MetricsSnapshot& t) { t.channels[1].available = false; },
       "tempbus_channel_available{" + two + "} 0"},
      {"a reply counted", [](MetricsSnapshot& t) { t.traffic.channel[2].accepted = 5; },
       "tempbus_channel_frames_total{" + two + R"(,verdict="accepted"} 5)"},
      {"late bytes answering none",
       [](MetricsSnapshot& t) { t.traffic.channel[0].rejected[static_cast<std::size_t>(Rejection::not_requested)] = 3; },
       R"(tempbus_frames_total{bus="hall1",verdict="not_requested"} 3)"},
      {"a channel taken off the network", [](MetricsSnapshot& t) { t.channels.pop_back(); },
       R"(tempbus_frames_total{bus="hall1",verdict="accepted"} 5)"},
      {"a set ended", [](MetricsSnapshot& t) { t.sets.add(SetOrigin::mqtt, SetOutcome::verified); },
       R"(tempbus_writes_total{bus="hall1",origin="mqtt",outcome="verified"} 1)"},
      {"the line lost", [](MetricsSnapshot& t) { t.line = LinkStatus::lost; }, R"(tempbus_line_up{bus="hall1"} 0)"},
      {"another bus name", [](MetricsSnapshot& t) { t.bus = "hall2"; }, R"(tempbus_line_up{bus="hall2"} 0)"},
  };
  // Both live across all steps on purpose. A new Exposition for each step would make every render
  // a first one, and stale text could not show.
  Exposition kept;
  std::string text;
  for (const Step& step : steps) {
    step.change(s);
    kept.render(s, text);
    // The full render is the reference, and a difference means that a kept part was not renewed.
    // The line checked next catches the case where both renders miss the change alike.
    EXPECT_EQ(text, render_metrics(s)) << step.what;
    EXPECT_TRUE(has_line(text, step.line)) << step.what << "\n" << text;
  }
  EXPECT_EQ(text.find("channel=\"3\""), std::string::npos);
}

// A client's socket on 127.0.0.1:port; its reads give up after 3 s.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Without this limit a server that does not answer would block recv for good, and with it the
  // loop in call(), which runs until the client thread is done.
  const timeval wait{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // The kernel completes a loopback connect from the listener's queue, before the server accepts.
  // That is why a test can call this on its own thread while no loop is running.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `ask` whole and reads the answer until the server closes.
std::string http_exchange(int port, const std::string& ask) {
  const int fd = connect_to(port);
  std::string got;
  // MSG_NOSIGNAL turns a connection the server has already closed into a failed send; otherwise
  // SIGPIPE would end the test program. A failed connect or a short send gives an empty answer,
  // and a read that times out gives what came until then.
  if (fd >= 0 && ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ask.size())) {
    char b[4096];
    ssize_t n;
    while ((n = ::recv(fd, b, sizeof b, 0)) > 0) got.append(b, static_cast<std::size_t>(n));
  }
  if (fd >= 0) ::close(fd);
  return got;
}

std::string get(const std::string& path) {
  // http_exchange reads until the server closes, so the request asks for that. On a connection
  // kept open the read would last until its 3 s limit.
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
}

// The server uses the loop, core, clock and sink of FaceRig. As a base, FaceRig is built before
// the server and destroyed after it.
class MetricsEndpoint : public ::testing::Test, public FaceRig {
 protected:
  MetricsEndpoint() {
    MetricsOptions o;
    // Port 0 lets the system pick a free port, so tests can run side by side; port() tells which
    // one it is.
    o.listen = ListenAddress{"127.0.0.1", 0};
    server = std::make_unique<MetricsServer>(core, fake, o, MetricsFacts{"demo", "1.0.0", {}}, sink, loop);
  }
  std::string scrape() {
    // The port is read on the test's thread and captured by value, so the client thread does not
    // touch the server while the loop serves it.
    return call([port = server->port()] { return http_exchange(port, get("/metrics")); });
  }
  std::unique_ptr<MetricsServer> server;
};

TEST_F(MetricsEndpoint, AnswersByPathAndLineHealth) {
  struct Case {
    const char* method;
    const char* path;
    unsigned status;
  };
  // The path is judged before the method: POST on a known path gives 405, DELETE on an unknown one
  // 404. /metrics/x shows that a path must match whole, not by its beginning.
  for (const Case& k : {Case{"GET", "/metrics", 200}, Case{"HEAD", "/metrics", 200}, Case{"GET", "/healthz", 200},
                        Case{"GET", "/", 404}, Case{"GET", "/metrics/x", 404}, Case{"POST", "/metrics", 405},
                        Case{"DELETE", "/other", 404}})
    EXPECT_EQ(server->answer(k.method, k.path).status, k.status) << k.method << " " << k.path;
  core.link.status = LinkStatus::lost;
  core.link.lost_reason = "tcp:gw:4001: connection refused";
  const HttpAnswer lost = server->answer("GET", "/healthz");
  EXPECT_EQ(lost.status, 503u);
  EXPECT_EQ(lost.body, "line lost: tcp:gw:4001: connection refused\n");
  // A silent line fails the health check as a lost one does, yet /metrics goes on answering and
  // reports the state.
  core.link.status = LinkStatus::silent;
  EXPECT_EQ(server->answer("GET", "/healthz").status, 503u);
  EXPECT_NE(server->answer("GET", "/metrics").body.find("tempbus_line_state{bus=\"demo\",state=\"silent\"} 1\n"),
            std::string::npos);
}

// A scrape over 127.0.0.1 from the loop: the values, the sets the faces
// stored as the link ended them, and the process's own figures.
TEST_F(MetricsEndpoint, AScrapeIsServedFromTheLoop) {
  ASSERT_TRUE(poll_until([&] { return channel_read(1) && channel_read(2); }));
  // Two sets on channel 1 before the poll writes it: the first is superseded.
  core.sets.allow(SetOrigin::mqtt, true);
  core.sets.allow(SetOrigin::modbus, true);
  core.sets.submit(SetRequest{SetOrigin::mqtt, "", 1, kColW, 310});
  core.sets.submit(SetRequest{SetOrigin::modbus, "", 1, kColW, 320});
  // On channel 2, so that it does not supersede the Modbus set on channel 1. Each of the three
  // origins thus ends with exactly one outcome.
  core.sets.submit(SetRequest{SetOrigin::console, "", 2, kColW, 330});
  // A set is counted when it ends, so the scrape has to wait until neither channel has one in
  // flight.
  ASSERT_TRUE(poll_until([&] { return !core.sets.in_flight(1) && !core.sets.in_flight(2); }));
  const std::string response = scrape();
  EXPECT_TRUE(response.starts_with("HTTP/1.1 200")) << response.substr(0, 200);
  EXPECT_NE(response.find("text/plain; version=0.0.4"), std::string::npos);
  // Fragments that end in a space leave the value open, as it depends on the simulated bus or on
  // the process. The write counts end in a newline and are exact.
  for (const char* line : {"tempbus_process_value{bus=\"demo\",channel=\"1\"} ",
                           // A channel the console named by default is named by its bus and number.
                           "tempbus_channel_info{bus=\"demo\",channel=\"1\",name=\"demo channel 1\",",
                           "tempbus_writes_total{bus=\"demo\",origin=\"mqtt\",outcome=\"superseded\"} 1\n",
                           "tempbus_writes_total{bus=\"demo\",origin=\"modbus\",outcome=\"verified\"} 1\n",
                           "tempbus_writes_total{bus=\"demo\",origin=\"console\",outcome=\"verified\"} 1\n",
                           "tempbus_writes_total{bus=\"demo\",origin=\"mqtt\",outcome=\"verified\"} 0\n",
                           "\nprocess_cpu_seconds_total ", "\nprocess_resident_memory_bytes ",
                           "\nprocess_virtual_memory_bytes ", "\nprocess_start_time_seconds 1", "\nprocess_open_fds ",
                           "\nprocess_max_fds "})
    EXPECT_NE(response.find(line), std::string::npos) << line;
}

// Clients that trickle their requests hold no room from a health check, and
// are cut once their request is not whole by the deadline.
TEST_F(MetricsEndpoint, TricklingClientsCannotLockOutAHealthCheck) {
  const int port = server->port();
  // The fixture changes nothing but the listen address, so these defaults are also the server's
  // limits.
  const MetricsOptions o;
  std::vector<int> slow;
  for (unsigned i = 0; i < o.max_connections; ++i) {
    slow.push_back(connect_to(port));
    ASSERT_GE(slow.back(), 0);
    ::send(slow.back(), "GET /heal", 9, MSG_NOSIGNAL);
    // Virtual time, which gives each client a start of its own, 0.01 s after the one before.
    fake.sleep(0.01);
    serve_once(5);
  }
  for (int i = 0; i < 20; ++i) serve_once(5);
  const std::string health = call([port] { return http_exchange(port, get("/healthz")); });
  EXPECT_TRUE(health.starts_with("HTTP/1.1 200")) << health;
  // A request's head larger than a request may take is answered and closed.
  const std::string huge = call([port] {
    // This request does not ask for a close, so the exchange ends early only if the server closes
    // by itself after its 4xx answer.
    return http_exchange(port, "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(64 * 1024, 'a') + "\r\n\r\n");
  });
  EXPECT_TRUE(huge.starts_with("HTTP/1.1 4")) << huge.substr(0, 80);
  // Past the deadline each slow client is cut: it reads the end of the stream.
  fake.sleep(o.request_timeout);
  // Moving the clock cuts nobody by itself; the server acts on the deadline in the passes of the
  // loop.
  for (int i = 0; i < 20; ++i) serve_once(5);
  std::size_t cut = 0;
  for (const int fd : slow) {
    char b[16];
    // 0 means the end of the stream with nothing sent before it. A connection still open gives -1
    // at once, because MSG_DONTWAIT overrides the 3 s wait of the socket, and is not counted as
    // cut.
    if (::recv(fd, b, sizeof b, MSG_DONTWAIT) == 0) ++cut;
    ::close(fd);
  }
  EXPECT_EQ(cut, slow.size());
}

}  // namespace
}  // namespace tempbus
