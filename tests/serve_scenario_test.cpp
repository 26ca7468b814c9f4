// serve on the virtual clock: the Server's loop with the simulated bus and
// the Modbus and metrics faces registered, sleeping in the fake platform's
// poller, as the console's scenarios run. Clients are real, on 127.0.0.1.
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "gateway/serve.h"
#include "metrics/metrics_face.h"
#include "metrics/metrics_module.h"
#include "modbus/modbus_face.h"
#include "modbus/modbus_module.h"
#include "modbus/register_map.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/memory_port.h"
#include "tests/support/sim_attach.h"

namespace tempbus {
namespace {

std::string http_get(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const timeval wait{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string ask = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    if (::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ask.size())) {
      char b[4096];
      for (ssize_t n; (n = ::recv(fd, b, sizeof b, 0)) > 0;) got.append(b, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return got;
}

struct ServeScenario {
  ServeScenario() : bus(make_sim_bus(8)) {
    auto memory = std::make_unique<MemoryPort>(fake);
    connect_sim_bus(*memory, bus);
    port = memory.get();
    ServeSetup setup;
    setup.device = "the simulated bus";
    setup.channels = 8;
    ModbusOptions m;
    m.listen = ListenAddress{"127.0.0.1", 0};
    m.write = true;
    setup.faces.settings["modbus"] = m;
    MetricsOptions h;
    h.listen = ListenAddress{"127.0.0.1", 0};
    setup.faces.settings["metrics"] = h;
    setup.faces.bus = "demo";
    setup.faces.version = "1.0.0";
    server = std::make_unique<Server>(fake, fake, std::move(memory), setup,
                                      [this](const std::string& l) { log.push_back(l); });
  }
  // Passes until `done`, at most `seconds` of virtual time.
  bool run_until(const std::function<bool()>& done, double seconds) {
    const double end = fake.now() + seconds;
    while (!done()) {
      if (fake.now() >= end) return false;
      server->pass();
    }
    return true;
  }
  // Runs `f` (a blocking client call) in a thread while the loop serves it;
  // virtual time moves on at most `step` a pass meanwhile, so that a
  // client's real milliseconds are no virtual minutes.
  template <class F>
  auto call(F f, double step = 0.01) {
    auto done = std::async(std::launch::async, std::move(f));
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      fake.set_limit(fake.now() + step);
      server->pass();
    }
    fake.set_limit(std::nullopt);
    return done.get();
  }

  FakePlatform fake;
  std::shared_ptr<SimBus> bus;
  MemoryPort* port = nullptr;
  std::vector<std::string> log;
  std::unique_ptr<Server> server;
};

// The bus is polled on the virtual clock while Modbus and metrics clients are
// served from the same loop: a Modbus read carries the table, a Modbus write
// goes to the wire and is verified, and the scrape then counts it. A minute
// of polling takes well under a second.
TEST(ServeScenario, TheFacesAreServedOnTheVirtualClockBesideThePolledBus) {
  const auto real_start = std::chrono::steady_clock::now();
  ServeScenario s;
  Core& core = s.server->core();
  std::vector<LinkEvent> events;
  const auto watch = core.observers.add([&](const LinkEvent& e) { events.push_back(e); });
  const double start = s.fake.now();
  ASSERT_TRUE(s.run_until([&] { return core.link.fresh.at(1).values && core.link.fresh.at(1).params; }, 30));
  EXPECT_NE(std::find(s.log.begin(), s.log.end(), "serve: polling channels 1..8 on the simulated bus"), s.log.end());

  modbus_t* c = modbus_new_tcp("127.0.0.1", dynamic_cast<ModbusFace&>(*s.server->faces().face("modbus")).server().port());
  modbus_set_slave(c, 1);
  modbus_set_response_timeout(c, 2, 0);
  uint16_t x = 0;
  ASSERT_TRUE(s.call([&] { return modbus_connect(c) == 0 && modbus_read_input_registers(c, 0, 1, &x) == 1; }, 1e-6));
  EXPECT_EQ(static_cast<int16_t>(x), core.st.par(1, kColX));
  const std::size_t sent_before = s.port->sent.size();
  ASSERT_EQ(s.call([&] { return modbus_write_register(c, 0, 340); }), 1);
  // Answered at once; taken while a frame keys the line, the set service
  // stores it as soon as RTS is down.
  ASSERT_TRUE(s.run_until([&] { return core.st.par(1, kColW) == 340; }, 0.5));
  const auto verified = [&] {
    for (const LinkEvent& e : events)
      if (e.kind == LinkEvent::Kind::write_verified && e.channel == 1) return true;
    return false;
  };
  ASSERT_TRUE(s.run_until(verified, 30));
  EXPECT_GT(s.port->sent.size(), sent_before);

  // A channel kept off the network: its write is refused with the channel's address unserved.
  core.settings[2].publish = false;
  const int refused = s.call([&] { return modbus_write_register(c, kRegisterBlock, 350) < 0 ? errno : 0; });
  EXPECT_EQ(refused, EMBXILADD);
  EXPECT_NE(core.st.par(2, kColW), 350);

  const std::string scrape = s.call([port = dynamic_cast<MetricsFace&>(*s.server->faces().face("metrics")).server().port()] { return http_get(port, "/metrics"); });
  EXPECT_TRUE(scrape.starts_with("HTTP/1.1 200")) << scrape.substr(0, 80);
  EXPECT_NE(scrape.find("tempbus_writes_total{bus=\"demo\",origin=\"modbus\",outcome=\"verified\"} 1\n"),
            std::string::npos);
  EXPECT_NE(scrape.find("tempbus_writes_total{bus=\"demo\",origin=\"modbus\",outcome=\"refused\"} 1\n"),
            std::string::npos);
  EXPECT_TRUE(s.run_until([] { return false; }, 30) == false);  // a quiet half minute more
  EXPECT_GE(s.fake.now() - start, 30);
  modbus_close(c);
  modbus_free(c);
  core.observers.remove(watch);
  s.server->stop();
  s.server.reset();
  const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - real_start).count();
  EXPECT_LT(real, 5.0) << "virtual time, not real";
}

// In line pace the loop wakes twice an exchange where the program keys no
// RTS (a pseudo-terminal, a TCP line, the kernel's RS-485 mode): at the first
// bytes of the reply, and once the longest reply is due whole and the gap
// has passed, when the next frame goes out. A line whose RTS the program
// lowers adds the end of each frame. Nothing wakes it between.
TEST(ServeScenario, LinePaceWakesTwiceAnExchange) {
  struct Case {
    bool modem_lines;
    double wakes;  // per exchange
  };
  for (const Case c : {Case{false, 2}, Case{true, 3}}) {
    SCOPED_TRACE(c.modem_lines);
    FakePlatform fake;
    SimBus::Options o;
    o.channels = 32;
    o.min_delay = o.max_delay = 0.020;  // tempbus-sim's turnaround
    auto bus = std::make_shared<SimBus>(o);
    auto memory = std::make_unique<MemoryPort>(fake);
    memory->modem_lines = c.modem_lines;
    connect_sim_bus(*memory, bus);
    ServeSetup setup;
    setup.device = "the simulated bus";
    setup.pace.pace = Pace::line;
    Server server(fake, fake, std::move(memory), setup, [](const std::string&) {});
    Core& core = server.core();
    // Past the first sweep and its first frames.
    while (core.link.exchange.ended < 50) server.pass();
    const uint32_t from = core.link.exchange.ended;
    int passes = 0;
    while (core.link.exchange.ended < from + 64) {
      server.pass();
      ++passes;
    }
    EXPECT_NEAR(passes / 64.0, c.wakes, 0.05);
    for (const ChannelTraffic& t : core.link.traffic.channel) EXPECT_EQ(t.rejected_total(), 0u);
  }
}

}  // namespace
}  // namespace tempbus
