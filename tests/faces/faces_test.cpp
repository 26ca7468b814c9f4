// The faces in the loop's one registry: each registers its own sources (the
// Modbus listener and every client while it is connected, the metrics
// endpoint, the bridge's socket) and takes them out again; while the line is
// keyed every face is served, and the set service holds a write until RTS is
// down.
#include <modbus/modbus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gateway/face_registry.h"
#include "gateway/faces.h"
#include "bridge/gateway.h"
#include "metrics/metrics_face.h"
#include "metrics/metrics_module.h"
#include "modbus/modbus_face.h"
#include "modbus/modbus_module.h"
#include "tests/faces/face_rig.h"
#include "tests/support/scenario.h"
#include "tests/support/sim_attach.h"
#include "tests/support/temp_dir.h"
#include "platform/posix/posix_file_system.h"

#include <atomic>
#include <future>
#include <thread>

namespace tempbus {
namespace {

// The bridge's socket, as a pipe: counts what it reads and its due work; as a
// running face, connected to its broker.
struct PipeSource : WaitSource {
  PipeSource() { EXPECT_EQ(::pipe(fds), 0); }
  ~PipeSource() override {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int fd() const override { return fds[0]; }
  bool wants_write() const override { return false; }
  void on_ready(bool readable, bool) override {
    char b[16];
    if (readable && ::read(fds[0], b, sizeof b) > 0) ++reads;
  }
  void service() override { ++services; }
  double next_due() const override { return kNever; }
  void send() { ASSERT_EQ(::write(fds[1], "x", 1), 1); }
  int fds[2] = {-1, -1};
  int reads = 0;
  int services = 0;
};

// The bridge as its descriptor makes it, on the pipe: registered in the loop,
// connected to its broker.
PipeSource* the_pipe = nullptr;
struct PipeBridge : RunningFace {
  explicit PipeBridge(FaceMaking& m) : loop(m.loop) { loop.add(*the_pipe); }
  ~PipeBridge() override { loop.remove(*the_pipe); }
  std::vector<FaceGauge> gauges() override {
    return broker_gauge([] { return true; });
  }
  EventLoop& loop;
};
const FaceDescriptor kPipeBridge{
    .name = "mqtt",
    .runs = [](const FaceSettings&) { return true; },
};
const FaceModule kPipeModule{
    .name = "mqtt",
    .make = [](FaceMaking& m) -> std::unique_ptr<RunningFace> { return std::make_unique<PipeBridge>(m); },
};
constexpr const FaceDescriptor* kPipeFaces[] = {&kPipeBridge, &kModbusFace, &kMetricsFace};
constexpr const FaceModule* kPipeModules[] = {&kPipeModule};

class FacesInTheLoop : public ::testing::Test, public FaceRig {
 protected:
  void SetUp() override {
    FacesSetup setup;
    ModbusOptions m;
    m.listen = ListenAddress{"127.0.0.1", 0};
    m.write = true;
    setup.settings["modbus"] = m;
    MetricsOptions h;
    h.listen = ListenAddress{"127.0.0.1", 0};
    setup.settings["metrics"] = h;
    setup.bus = "demo";
    setup.version = "1.0.0";
    setup.faces = kPipeFaces;
    setup.modules = kPipeModules;
    the_pipe = &bridge;
    faces = std::make_unique<Faces>(loop, core, fake, setup, sink);
    ASSERT_TRUE(poll_until([&] { return channel_read(1); }));
  }
  void TearDown() override {
    for (modbus_t* c : clients) {
      modbus_close(c);
      modbus_free(c);
    }
  }
  ModbusServer& modbus() { return dynamic_cast<ModbusFace&>(*faces->face("modbus")).server(); }
  modbus_t* client() {
    modbus_t* c = modbus_new_tcp("127.0.0.1", modbus().port());
    modbus_set_slave(c, 1);
    modbus_set_response_timeout(c, 2, 0);
    EXPECT_EQ(modbus_connect(c), 0);
    clients.push_back(c);
    return c;
  }
  // Serves the loop until `ready`, at most about a second of real time.
  bool serve_until(const std::function<bool()>& ready) {
    for (int i = 0; i < 200 && !ready(); ++i) serve_once(5);
    return ready();
  }

  PipeSource bridge;
  std::unique_ptr<Faces> faces;
  std::vector<modbus_t*> clients;
};

// The metrics endpoint is made after the bridge and the Modbus server and
// reports their gauges, which each face names itself.
TEST_F(FacesInTheLoop, TheMetricsReportTheGaugesOfTheFacesMadeBeforeThem) {
  client();
  ASSERT_TRUE(serve_until([&] { return modbus().clients() == 1; }));
  const std::string text =
      dynamic_cast<MetricsFace&>(*faces->face("metrics")).server().answer("GET", "/metrics").body;
  EXPECT_NE(text.find("# HELP tempbus_broker_connected 1 while the bridge is connected to its MQTT broker.\n"
                      "# TYPE tempbus_broker_connected gauge\n"
                      "tempbus_broker_connected{bus=\"demo\"} 1\n"
                      "# HELP tempbus_modbus_clients Modbus-TCP clients connected.\n"
                      "# TYPE tempbus_modbus_clients gauge\n"
                      "tempbus_modbus_clients{bus=\"demo\"} 1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(faces->face("mqtt"), nullptr);
  EXPECT_EQ(faces->face("history"), nullptr);
}

TEST_F(FacesInTheLoop, EachFaceRegistersItsOwnSourcesAndLeavesTheLoop) {
  // The bridge; the Modbus server's due work and its listener; the metrics
  // endpoint and its listener.
  EXPECT_EQ(loop.size(), 5u);
  client();
  modbus_t* second = client();
  ASSERT_TRUE(serve_until([&] { return modbus().clients() == 2; }));
  EXPECT_EQ(loop.size(), 7u);  // each client a source of its own
  uint16_t x = 0;
  EXPECT_EQ(call([&] { return modbus_read_input_registers(second, 0, 1, &x); }), 1);
  EXPECT_EQ(static_cast<int16_t>(x), core.st.par(1, kColX));
  modbus_close(second);  // hangs up
  ASSERT_TRUE(serve_until([&] { return modbus().clients() == 1; }));
  EXPECT_EQ(loop.size(), 6u);
  bridge.send();
  ASSERT_TRUE(serve_until([&] { return bridge.reads == 1; }));
  EXPECT_GT(bridge.services, 0);
  faces.reset();
  EXPECT_TRUE(loop.empty());
}

TEST_F(FacesInTheLoop, WhileTheLineIsKeyedEveryFaceIsReadAndAWriteIsHeldUntilRtsIsDown) {
  modbus_t* writer = client();
  modbus_t* reader = client();
  ASSERT_TRUE(serve_until([&] { return modbus().clients() == 2; }));
  // A frame keys the line (its hold): nothing of the network waits for it.
  core.link.exchange.phase = ExchangePhase::hold;
  const int16_t before = core.st.par(1, kColW);
  bridge.send();
  EXPECT_EQ(call([&] { return modbus_write_register(writer, 0, 340); }), 1);
  ASSERT_TRUE(serve_until([&] { return bridge.reads == 1; }));
  uint16_t x = 0;
  EXPECT_EQ(call([&] { return modbus_read_input_registers(reader, 0, 1, &x); }), 1);
  // The set service holds the write while RTS is up ...
  EXPECT_EQ(core.st.par(1, kColW), before);
  EXPECT_EQ(core.sets.in_flight(1), SetOrigin::modbus);
  core.sets.service();
  EXPECT_EQ(core.st.par(1, kColW), before);
  // ... and stores it as soon as RTS is down.
  core.link.exchange.phase = ExchangePhase::idle;
  core.sets.service();
  EXPECT_EQ(core.st.par(1, kColW), 340);
  EXPECT_EQ(core.st.par(1, kColMark), kMarkWrite);
}

// Beside the console: the faces registered while it runs are served from its
// waits (a real client reads channel 1 from the Modbus server), and the bus is
// polled at exactly the times it is polled without them.
TEST(FacesBesideTheConsole, RegisteredWhileItRunsServedAndTheTicksKeepTheirTimes) {
  auto started = [] {
    ScenarioOptions options;
    options.attach_bus = sim_bus_attacher(make_sim_bus(8));
    auto s = std::make_unique<Scenario>(options);
    s->start_up('e', '1', "8");
    s->fkey(1);
    return s;
  };
  const auto send_times = [](Scenario& s) {
    std::vector<double> t;
    for (const MemoryPort::Sent& f : s.port().sent) t.push_back(f.time);
    return t;
  };
  auto plain = started();
  plain->run(20);

  auto s = started();
  s->run(5);
  FacesSetup setup;
  ModbusOptions m;
  m.listen = ListenAddress{"127.0.0.1", 0};
  setup.settings["modbus"] = m;
  MetricsOptions h;
  h.listen = ListenAddress{"127.0.0.1", 0};
  setup.settings["metrics"] = h;
  EventLoop& loop = s->program().con.sources();
  auto faces = std::make_unique<Faces>(loop, s->program().core, s->platform(), setup, nullptr);
  EXPECT_EQ(loop.size(), 5u);  // the console's line, each server's due work or endpoint, and its listener
  modbus_t* c = modbus_new_tcp("127.0.0.1", dynamic_cast<ModbusFace&>(*faces->face("modbus")).server().port());
  modbus_set_slave(c, 1);
  modbus_set_response_timeout(c, 2, 0);
  uint16_t x = 0;
  auto read = std::async(std::launch::async, [&] {
    return modbus_connect(c) == 0 && modbus_read_input_registers(c, 0, 1, &x) == 1;
  });
  double ran = 5;
  while (read.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready && ran < 19.5) {
    s->run(0.1);
    ran += 0.1;
  }
  ASSERT_TRUE(read.get());
  EXPECT_EQ(static_cast<int16_t>(x), s->st().par(1, kColX));
  EXPECT_EQ(loop.size(), 6u);  // the client beside them
  s->run(20 - ran);
  modbus_close(c);
  modbus_free(c);
  faces.reset();
  EXPECT_EQ(loop.size(), 1u);  // the console's line alone
  ASSERT_GT(send_times(*plain).size(), 30u);
  EXPECT_EQ(send_times(*s), send_times(*plain));
}

// Through an F7 (its question, the bus scan of every silent channel, the file
// name typed, the file written) a Modbus client that keeps reading is
// answered all along on its one connection: nothing of the dialogue waits in
// a key handler or holds the faces' sockets.
TEST(FacesBesideTheConsole, AModbusClientIsAnsweredThroughTheBusScanAndTheFileNameEntry) {
  TempDir dir;
  PosixFileSystem files;
  ScenarioOptions options;
  options.attach_bus = sim_bus_attacher(make_sim_bus(8));
  options.files = &files;
  Scenario s(options);
  s.start_up('e', '1', "8");
  FacesSetup setup;
  ModbusOptions m;
  m.listen = ListenAddress{"127.0.0.1", 0};
  setup.settings["modbus"] = m;
  Faces faces(s.program().con.sources(), s.program().core, s.platform(), setup, nullptr);
  modbus_t* c = modbus_new_tcp("127.0.0.1", dynamic_cast<ModbusFace&>(*faces.face("modbus")).server().port());
  modbus_set_slave(c, 1);
  modbus_set_response_timeout(c, 2, 0);
  std::atomic<int> answered = 0, failed = 0;
  std::atomic<bool> stop = false;
  auto client = std::async(std::launch::async, [&] {
    if (modbus_connect(c) != 0) return false;
    while (!stop) {
      uint16_t x = 0;
      if (modbus_read_input_registers(c, 0, 1, &x) == 1) ++answered;
      else ++failed;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  });
  // The virtual clock moves on a little at a time while the client's real
  // requests come in.
  const auto shows = [&](std::string_view text) {
    for (int step = 0; step < 20000; ++step) {
      for (int r = 1; r <= 24; ++r)
        if (s.row(r).find(text) != std::string::npos) return true;
      s.run(0.02);
    }
    return false;
  };
  // Three answers within at most a virtual second, the clock held near the
  // client's real time meanwhile.
  const auto three_answered = [&] {
    const int from = answered;
    for (double t = 0; t < 1 && answered - from < 3; t += 0.002) {
      s.run(0.002);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return answered - from >= 3;
  };
  const auto on_screen = [&](std::string_view text) {
    for (int r = 1; r <= 24; ++r)
      if (s.row(r).find(text) != std::string::npos) return true;
    return false;
  };
  s.fkey(7);
  ASSERT_TRUE(shows("(y/n)"));
  s.type("y");
  s.enter();
  ASSERT_TRUE(shows("read parameters of all controllers"));
  EXPECT_TRUE(three_answered()) << "during the bus scan";
  EXPECT_TRUE(on_screen("read parameters of all controllers"));
  ASSERT_TRUE(shows("type path/filename"));
  EXPECT_TRUE(three_answered()) << "while the file name is typed";
  EXPECT_TRUE(on_screen("type path/filename"));
  s.type(dir / "plant");
  s.enter();
  ASSERT_TRUE(shows("S E L E C T"));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"plant.par"});
  stop = true;
  while (client.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) s.run(0.02);
  EXPECT_TRUE(client.get());
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(dynamic_cast<ModbusFace&>(*faces.face("modbus")).server().clients(), 1) << "never dropped";
  modbus_close(c);
  modbus_free(c);
}

}  // namespace
}  // namespace tempbus
