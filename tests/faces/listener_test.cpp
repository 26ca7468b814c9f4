// Every listener of the gateway rests when it cannot accept: with no
// descriptor left the Modbus and the metrics listeners each have a client
// queued, which keeps their sockets ready; the loop sleeps its time instead
// of waking at once again, and each takes its client once a descriptor is
// free and its rest is over.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "gateway/faces.h"
#include "metrics/metrics_face.h"
#include "metrics/metrics_module.h"
#include "modbus/modbus_face.h"
#include "modbus/modbus_module.h"
#include "platform/posix/tcp_listener.h"
#include "tests/faces/face_rig.h"

namespace tempbus {
namespace {

int queued_client(int port, const char* ask) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  if (ask != nullptr) ::send(fd, ask, std::char_traits<char>::length(ask), 0);
  return fd;
}

struct Rested : FaceRig {
  Rested() {
    FacesSetup setup;
    ModbusOptions m;
    m.listen = ListenAddress{"127.0.0.1", 0};
    setup.settings["modbus"] = m;
    MetricsOptions h;
    h.listen = ListenAddress{"127.0.0.1", 0};
    setup.settings["metrics"] = h;
    setup.bus = "demo";
    faces = std::make_unique<Faces>(loop, core, fake, setup, sink);
  }
  ModbusServer& modbus() { return dynamic_cast<ModbusFace&>(*faces->face("modbus")).server(); }
  MetricsServer& metrics() { return dynamic_cast<MetricsFace&>(*faces->face("metrics")).server(); }
  long logged(const std::string& part) const {
    return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  std::unique_ptr<Faces> faces;
};

// In a child process whose descriptor limit is then reached; the passes of
// the loop in half a second (each at most 50 ms long) and its CPU time show
// whether it spun.
TEST(Listeners, WithoutDescriptorsEveryListenerRestsInsteadOfSpinning) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    Rested rig;
    const int modbus = queued_client(rig.modbus().port(), nullptr);
    const int http = queued_client(rig.metrics().port(), "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = static_cast<rlim_t>(std::max(modbus, http) + 8);
    ::setrlimit(RLIMIT_NOFILE, &lim);
    std::vector<int> spare;
    for (int fd; (fd = ::dup(0)) >= 0;) spare.push_back(fd);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    long passes = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < end) {
      rig.serve_once(50);
      ++passes;
    }
    ::getrusage(RUSAGE_SELF, &after);
    const auto us = [](const rusage& r) {
      return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
    };
    const long cpu_us = us(after) - us(before);
    const long held = static_cast<long>(rig.modbus().clients());
    for (int fd : spare) ::close(fd);
    rig.serve_once(1);  // still resting: the rest is virtual time
    const long held_resting = static_cast<long>(rig.modbus().clients());
    rig.fake.sleep(ListenerSource::kRest);
    char answer[64] = {};
    ssize_t got = -1;
    for (int k = 0; k < 200 && got <= 0; ++k) {
      rig.serve_once(5);
      got = ::recv(http, answer, sizeof answer - 1, MSG_DONTWAIT);
    }
    const bool answered = got > 0 && std::string(answer).starts_with("HTTP/1.1 200");
    const long figures[] = {passes,
                            cpu_us,
                            held,
                            held_resting,
                            static_cast<long>(rig.modbus().clients()),
                            answered ? 1L : 0L,
                            rig.logged("modbus: cannot accept a client: too many open files; trying again in 1 s"),
                            rig.logged("metrics: cannot accept a client: too many open files; trying again in 1 s")};
    const bool sent = ::write(report[1], figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    rig.faces.reset();
    ::_exit(sent ? 0 : 1);
  }
  ::close(report[1]);
  long f[8] = {};
  ASSERT_EQ(::read(report[0], f, sizeof f), static_cast<ssize_t>(sizeof f));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::printf("passes in 0.5 s: %ld, CPU %.1f ms\n", f[0], f[1] / 1000.0);
  EXPECT_LE(f[0], 12);      // 10 at 50 ms each; spinning makes thousands
  EXPECT_LE(f[1], 50000);   // us of CPU in 500 ms
  EXPECT_EQ(f[2], 0);       // nobody taken while no descriptor is free
  EXPECT_EQ(f[3], 0);       // nor before the rest is over
  EXPECT_EQ(f[4], 1);       // then the queued Modbus client
  EXPECT_EQ(f[5], 1);       // and the queued health check is answered
  EXPECT_EQ(f[6], 1);
  EXPECT_EQ(f[7], 1);
}

}  // namespace
}  // namespace tempbus
