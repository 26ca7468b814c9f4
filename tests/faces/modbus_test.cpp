// The Modbus-TCP face against a real libmodbus client over 127.0.0.1: the
// register map carries the channel report, writes go through the core's set
// service as every face's sets do, and a client that misbehaves is dropped alone.
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "modbus/modbus_server.h"
#include "modbus/register_map.h"
#include "platform/log_throttle.h"
#include "tests/faces/face_rig.h"

namespace tempbus {
namespace {

class ModbusFace : public ::testing::Test, public FaceRig {
 protected:
  void start(bool write, double frame_timeout = 2, double idle_timeout = 60) {
    options.write = write;
    options.frame_timeout = frame_timeout;
    options.idle_timeout = idle_timeout;
    server = std::make_unique<ModbusServer>(core, fake, options, sink, "1.2.3", loop);
    ASSERT_TRUE(poll_until([&] { return channel_read(1) && channel_read(2); }));
  }
  void TearDown() override {
    for (modbus_t* c : clients) {
      modbus_close(c);
      modbus_free(c);
    }
  }
  modbus_t* client(int unit = 1) {
    modbus_t* c = modbus_new_tcp("127.0.0.1", server->port());
    modbus_set_slave(c, unit);
    modbus_set_response_timeout(c, 2, 0);
    EXPECT_EQ(modbus_connect(c), 0);
    clients.push_back(c);
    return c;
  }
  // Reads `n` registers of `table` (3 holding, 4 input, 2 discrete) at `at`;
  // errno of libmodbus on failure (EMBXILADD, ...), 0 on success.
  int read(modbus_t* c, int table, int at, int n, std::vector<uint16_t>& out) {
    out.assign(static_cast<std::size_t>(n), 0);
    std::vector<uint8_t> bits(static_cast<std::size_t>(n));
    const int rc = call([&] {
      int r = table == 3 ? modbus_read_registers(c, at, n, out.data())
              : table == 4 ? modbus_read_input_registers(c, at, n, out.data())
              : table == 2 ? modbus_read_input_bits(c, at, n, bits.data())
                           : modbus_read_bits(c, at, n, bits.data());
      return r < 0 ? errno : 0;
    });
    if (table == 2) std::copy(bits.begin(), bits.end(), out.begin());
    return rc;
  }
  int write(modbus_t* c, int at, std::vector<uint16_t> values) {
    return call([&] {
      const int r = values.size() == 1 ? modbus_write_register(c, at, values[0])
                                       : modbus_write_registers(c, at, static_cast<int>(values.size()), values.data());
      return r < 0 ? errno : 0;
    });
  }
  uint16_t result_register(modbus_t* c, int ch) {
    std::vector<uint16_t> r;
    EXPECT_EQ(read(c, 4, (ch - 1) * 16 + 5, 1, r), 0);
    return r[0];
  }

  // The log lines that hold `text`.
  int logged(const std::string& text) const {
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

  ModbusOptions options{.listen = ListenAddress{"127.0.0.1", 0}};
  std::unique_ptr<ModbusServer> server;
  std::vector<modbus_t*> clients;
};

// The float32 in two registers of the protocol's order (abcd).
float float_of(uint16_t high, uint16_t low) { return std::bit_cast<float>(static_cast<uint32_t>(high) << 16 | low); }

TEST_F(ModbusFace, RegistersCarryTheChannelReport) {
  start(false);
  modbus_t* c = client();
  std::vector<uint16_t> in, hold, bits;
  ASSERT_EQ(read(c, 4, 16, 6, in), 0);  // channel 2
  EXPECT_EQ(static_cast<int16_t>(in[0]), core.st.par(2, kColX));
  EXPECT_EQ(static_cast<int16_t>(in[1]), core.st.par(2, kColY));
  EXPECT_EQ(static_cast<int16_t>(in[2]), core.st.par(2, kColE4));
  EXPECT_EQ(in[3], 0);  // good
  EXPECT_LT(in[4], 10);
  EXPECT_EQ(in[5], 0);  // nothing written
  ASSERT_EQ(read(c, 3, 16, 3, hold), 0);
  EXPECT_EQ(static_cast<int16_t>(hold[0]), core.st.par(2, kColW));
  EXPECT_EQ(static_cast<int16_t>(hold[1]), core.st.par(2, kColLMinus));
  EXPECT_EQ(static_cast<int16_t>(hold[2]), core.st.par(2, kColLPlus));
  ASSERT_EQ(read(c, 2, 16, 4, bits), 0);
  EXPECT_EQ(bits[3], 1);  // available

  // Channel 9 is beyond the bus: never read, 0 beside no_data.
  ASSERT_EQ(read(c, 4, 8 * 16, 6, in), 0);
  EXPECT_EQ(in, (std::vector<uint16_t>{0, 0, 0, 3, 65535, 0}));
  ASSERT_EQ(read(c, 4, 1000, 4, in), 0);
  EXPECT_EQ(in, (std::vector<uint16_t>{0, 1, 2, 3}));

  // The whole map in the largest reads a client makes.
  for (int at = 0; at < 512; at += 125) ASSERT_EQ(read(c, 4, at, std::min(125, 512 - at), in), 0) << at;

  struct Case {
    int table, at, n, error;
  };
  for (const Case& k : {Case{4, 512, 1, EMBXILADD}, Case{4, 510, 4, EMBXILADD}, Case{4, 999, 2, EMBXILADD},
                        Case{4, 1002, 3, EMBXILADD}, Case{3, 512, 1, EMBXILADD}, Case{2, 510, 3, EMBXILADD},
                        Case{1, 0, 1, EMBXILFUN}})
    EXPECT_EQ(read(c, k.table, k.at, k.n, in), k.error) << k.table << " " << k.at << " " << k.n;

  modbus_t* other_unit = client(7);
  EXPECT_EQ(read(other_unit, 4, 0, 1, in), EMBXGTAR);
  EXPECT_EQ(server->clients(), 2u);  // exceptions keep the connection
}

TEST_F(ModbusFace, WritesAreCheckedStoredAndFollowedToTheirReadBack) {
  start(true);
  modbus_t* c = client();
  const int16_t w1 = core.st.par(1, kColW);
  struct Case {
    int at;
    std::vector<uint16_t> values;
    int error;
  };
  const Case refused[] = {
      {0, {5000}, EMBXILVAL},              // W beyond its limits
      {3, {1}, EMBXILADD},                 // not W, L- or L+
      {8 * 16, {300}, EMBXILADD},          // channel 9: beyond the bus
      {512, {300}, EMBXILADD},             // beyond the map
      {0, {300, 0, 5000}, EMBXILVAL},      // one bad value: nothing of the three
      {1, {0, 0, 0}, EMBXILADD},           // runs into +3
  };
  for (const Case& k : refused) EXPECT_EQ(write(c, k.at, k.values), k.error) << k.at;
  EXPECT_EQ(core.st.par(1, kColW), w1);
  EXPECT_NE(core.st.par(1, kColMark), kMarkWrite);
  EXPECT_EQ(result_register(c, 1), 4);  // refused
  EXPECT_EQ(server->refused(), std::size(refused));

  ASSERT_EQ(write(c, 0, {350}), 0);
  EXPECT_EQ(core.st.par(1, kColW), 350);
  EXPECT_EQ(core.st.par(1, kColMark), kMarkWrite);
  EXPECT_EQ(result_register(c, 1), 1);  // pending
  ASSERT_TRUE(poll_until([&] { return core.link.writes[1].result == WriteResult::Verified; }));
  EXPECT_EQ(result_register(c, 1), 2);
  std::vector<uint16_t> hold;
  ASSERT_EQ(read(c, 3, 0, 1, hold), 0);
  EXPECT_EQ(hold[0], 350);

  // W, L- and L+ of channel 2 in one write; a negative word is below every limit.
  ASSERT_EQ(write(c, 16, {300, 100, 900}), 0);
  EXPECT_EQ(core.st.par(2, kColW), 300);
  EXPECT_EQ(core.st.par(2, kColLMinus), 100);
  EXPECT_EQ(core.st.par(2, kColLPlus), 900);
  EXPECT_EQ(write(c, 16, {static_cast<uint16_t>(-5)}), EMBXILVAL);
}

TEST_F(ModbusFace, WithoutWritesEveryWriteIsAnIllegalFunction) {
  start(false);
  modbus_t* c = client();
  const int16_t w1 = core.st.par(1, kColW);
  EXPECT_EQ(write(c, 0, {350}), EMBXILFUN);
  EXPECT_EQ(write(c, 0, {350, 0, 900}), EMBXILFUN);
  EXPECT_EQ(write(c, 8 * 16, {350}), EMBXILFUN);
  EXPECT_EQ(core.st.par(1, kColW), w1);
  EXPECT_NE(core.st.par(1, kColMark), kMarkWrite);
}

int raw_client(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}
bool closed_by_server(int fd) {
  char b[16];
  return ::recv(fd, b, sizeof b, MSG_DONTWAIT) == 0;
}

TEST_F(ModbusFace, AMisbehavingClientIsDroppedAloneWithoutStallingTheLoop) {
  start(false, 2, 60);
  const int half = raw_client(server->port());
  const int malformed = raw_client(server->port());
  const int silent = raw_client(server->port());
  ASSERT_EQ(::send(half, "\x00\x01\x00\x00\x00\x06\x01\x04\x00", 9, 0), 9);           // 9 of 12 bytes
  ASSERT_EQ(::send(malformed, "\x00\x01\x00\x07\x00\x06\x01\x04\x00\x00\x00\x01", 12, 0), 12);  // protocol 7
  for (int i = 0; i < 20; ++i) serve_once(5);
  EXPECT_TRUE(closed_by_server(malformed));
  EXPECT_FALSE(closed_by_server(half));
  modbus_t* good = client();
  std::vector<uint16_t> in;
  EXPECT_EQ(read(good, 4, 0, 1, in), 0);  // served while the half frame waits

  fake.sleep(2.5);
  serve_once(0);
  EXPECT_TRUE(closed_by_server(half));
  EXPECT_FALSE(closed_by_server(silent));
  fake.sleep(60);
  serve_once(0);
  EXPECT_TRUE(closed_by_server(silent));
  EXPECT_EQ(server->clients(), 0u);  // the good client was silent as long
  for (int fd : {half, malformed, silent}) ::close(fd);
}

// publish = false takes the channel off the network: its registers read as a
// channel with nothing to show (quality "none", unavailable, NaN floats) and
// a write to it is refused; the other channels are served as before, and the
// channel comes back as soon as it is published again.
TEST_F(ModbusFace, AChannelNotPublishedIsServedAsUnavailableAndTakesNoWrite) {
  start(true);
  core.settings[2].publish = false;
  modbus_t* c = client();
  std::vector<uint16_t> in, hold, bits, floats;
  ASSERT_EQ(read(c, 4, 16, 6, in), 0);
  EXPECT_EQ(in, (std::vector<uint16_t>{0, 0, 0, kQualityNone, 65535, 0}));
  ASSERT_EQ(read(c, 3, 16, 3, hold), 0);
  EXPECT_EQ(hold, (std::vector<uint16_t>{0, 0, 0}));
  ASSERT_EQ(read(c, 2, 16, 4, bits), 0);
  EXPECT_EQ(bits, (std::vector<uint16_t>{0, 0, 0, 0}));
  ASSERT_EQ(read(c, 4, kFloatRegister + 16, 10, floats), 0);
  for (int i = 0; i < 10; i += 2) EXPECT_TRUE(std::isnan(float_of(floats[i], floats[i + 1]))) << i;

  const int16_t w2 = core.st.par(2, kColW);
  EXPECT_EQ(write(c, 16, {350}), EMBXILADD);
  EXPECT_EQ(write(c, 0, {350, 0, 900, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 340}), EMBXILADD);  // 1 and 2 together
  EXPECT_EQ(core.st.par(2, kColW), w2);
  EXPECT_NE(core.st.par(1, kColW), 350);  // taken whole or not at all
  EXPECT_EQ(logged("modbus: write refused: channel 2 W = 350 (raw) from 127.0.0.1:"), 1);
  EXPECT_EQ(logged("channel 2 is not published (publish = false)"), 1);  // the second is counted, not written

  // Channel 1 beside it, in one read across both blocks.
  ASSERT_EQ(read(c, 4, 0, 32, in), 0);
  EXPECT_EQ(static_cast<int16_t>(in[0]), core.st.par(1, kColX));
  EXPECT_EQ(in[3], 0);
  EXPECT_EQ(in[16 + 3], kQualityNone);

  core.settings[2].publish = true;
  ASSERT_EQ(read(c, 4, 16, 6, in), 0);
  EXPECT_EQ(in[3], 0);
  EXPECT_EQ(write(c, 16, {350}), 0);
  EXPECT_EQ(core.st.par(2, kColW), 350);
}

// The second block holds X, W, Y, L- and L+ scaled as the MQTT state has
// them, as float32 in the order of the options, changed by a reload.
TEST_F(ModbusFace, TheFloatBlockCarriesTheScaledValuesInTheOrderAsked) {
  start(false);
  core.settings[1].scale = 0.1;
  modbus_t* c = client();
  std::vector<uint16_t> f, raw;
  ASSERT_EQ(read(c, 4, kFloatRegister, 10, f), 0);
  const auto& par = core.st;
  EXPECT_FLOAT_EQ(float_of(f[0], f[1]), static_cast<float>(scaled_value(par.par(1, kColX), 0.1)));
  EXPECT_FLOAT_EQ(float_of(f[2], f[3]), static_cast<float>(scaled_value(par.par(1, kColW), 0.1)));
  EXPECT_FLOAT_EQ(float_of(f[4], f[5]), static_cast<float>(par.par(1, kColY)));
  EXPECT_FLOAT_EQ(float_of(f[6], f[7]), static_cast<float>(scaled_value(par.par(1, kColLMinus), 0.1)));
  EXPECT_FLOAT_EQ(float_of(f[8], f[9]), static_cast<float>(scaled_value(par.par(1, kColLPlus), 0.1)));
  ASSERT_EQ(read(c, 4, 0, 1, raw), 0);  // the raw block keeps the controller's figure
  EXPECT_EQ(static_cast<int16_t>(raw[0]), par.par(1, kColX));

  // Channel 9 is beyond the bus: never read, NaN.
  ASSERT_EQ(read(c, 4, kFloatRegister + 8 * 16, 2, f), 0);
  EXPECT_TRUE(std::isnan(float_of(f[0], f[1])));
  // The whole block in the largest reads, and nothing across its edges.
  for (int at = kFloatRegister; at < kInputRegisters; at += 125)
    ASSERT_EQ(read(c, 4, at, std::min(125, kInputRegisters - at), f), 0) << at;
  for (const auto& [at, n] : {std::pair{kFloatRegister - 1, 2}, std::pair{kInputRegisters - 1, 2},
                              std::pair{kGatewayRegister + 3, kFloatRegister}})
    EXPECT_EQ(read(c, 4, at, std::min(n, 125), f), EMBXILADD) << at;

  ModbusOptions next = options;
  next.float_order = FloatOrder::cdab;
  server->settings_changed(next);
  ASSERT_EQ(read(c, 4, kFloatRegister + 2, 2, f), 0);
  EXPECT_FLOAT_EQ(float_of(f[1], f[0]), static_cast<float>(scaled_value(par.par(1, kColW), 0.1)));
  EXPECT_EQ(logged("modbus: the float registers are in order cdab now"), 1);
}

// A reload that turns writes off refuses the next write at once, and the
// refusal names the switch that refused it; turned on again, writes are taken.
TEST_F(ModbusFace, WritesTurnedOffByAReloadAreRefusedNamingTheSwitch) {
  start(true);
  modbus_t* c = client();
  ASSERT_EQ(write(c, 0, {340}), 0);
  ModbusOptions off = options;
  off.write = false;
  off.write_from_file = true;
  server->settings_changed(off);
  EXPECT_EQ(write(c, 0, {350}), EMBXILFUN);
  EXPECT_EQ(core.st.par(1, kColW), 340);
  EXPECT_EQ(logged("modbus: writes are off now"), 1);
  EXPECT_EQ(logged("modbus: write refused: register 0 from 127.0.0.1:"), 1);
  EXPECT_EQ(logged(": writes are off ([modbus] write = false)"), 1);
  server->settings_changed(options);
  EXPECT_EQ(write(c, 0, {350}), 0);
  EXPECT_EQ(core.st.par(1, kColW), 350);
}

// A write that the controller does not take is named with its writer, as the
// MQTT bridge names its sets.
TEST_F(ModbusFace, AWriteNotVerifiedIsNamedWithItsWriter) {
  start(true);
  bus->set_fault(1, SimFault::Deaf);
  modbus_t* c = client();
  const int16_t w1 = core.st.par(1, kColW);
  ASSERT_EQ(write(c, 0, {350}), 0);
  ASSERT_TRUE(poll_until([&] { return core.link.writes[1].result == WriteResult::NotVerified; }, 60));
  EXPECT_EQ(logged("modbus: write of channel 1 W = 350 (raw) from 127.0.0.1:"), 1);
  EXPECT_EQ(logged(" not verified: after 3 writes the controller holds " + std::to_string(w1)), 1) << log.back();
  EXPECT_EQ(result_register(c, 1), 3);
}

// Clients that connect and leave at every poll, and refused writes, fill the
// log with the first line of a window and then one summary per kind.
TEST_F(ModbusFace, RepeatedLinesAreSummedUpPerKind) {
  start(false);
  for (int i = 0; i < 50; ++i) {
    modbus_t* c = client();
    std::vector<uint16_t> in;
    ASSERT_EQ(read(c, 4, 0, 1, in), 0);
    EXPECT_EQ(write(c, 0, {350}), EMBXILFUN);
    modbus_close(c);
    for (int k = 0; k < 5; ++k) serve_once(1);
  }
  ASSERT_TRUE(poll_until([&] { return server->clients() == 0; }, 1));
  const std::size_t lines = log.size();
  EXPECT_EQ(logged("connected"), 1);
  EXPECT_EQ(logged("left"), 1);
  EXPECT_EQ(logged("write refused"), 1);
  fake.sleep(LogThrottle::kWindow);
  serve_once(0);
  EXPECT_EQ(logged("modbus: 49 more clients connected in the last 10 s"), 1);
  EXPECT_EQ(logged("modbus: 49 more clients left in the last 10 s"), 1);
  EXPECT_EQ(logged("modbus: 49 more writes refused while writes are off in the last 10 s"), 1);
  EXPECT_EQ(log.size(), lines + 3);
}

// At the client limit a new client is served: the one idle longest gives way.
TEST_F(ModbusFace, AtTheClientLimitTheLongestIdleClientGivesWay) {
  options.max_clients = 3;
  start(false);
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(raw_client(server->port()));
    for (int k = 0; k < 5; ++k) serve_once(1);
    fake.sleep(1);
  }
  ASSERT_EQ(server->clients(), 3u);
  // The one connected second has a frame answered: the first and the third
  // are idle longer, the first longest.
  ASSERT_EQ(::send(idle[1], "\x00\x01\x00\x00\x00\x06\x01\x04\x00\x00\x00\x01", 12, 0), 12);
  for (int k = 0; k < 5; ++k) serve_once(1);
  fake.sleep(1);
  modbus_t* scada = client();
  std::vector<uint16_t> in;
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(read(scada, 4, 0, 6, in), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(1));
  EXPECT_TRUE(closed_by_server(idle[0]));
  EXPECT_FALSE(closed_by_server(idle[2]));
  EXPECT_EQ(server->clients(), 3u);
  EXPECT_EQ(logged(" gave way to 127.0.0.1:"), 1);
  EXPECT_EQ(logged("3 clients already, and it had no frame answered for 4 s, the longest"), 1);
  for (int fd : idle) ::close(fd);
}

// Bytes that never make a frame do not keep a client: its silence counts
// from its last answered frame, so it is dropped 60 s after it, however
// often a byte comes.
TEST_F(ModbusFace, TrickledBytesDoNotKeepAClientPastItsIdleTime) {
  start(false, 120, 60);  // a frame may take longer than the idle time here
  const int fd = raw_client(server->port());
  ASSERT_EQ(::send(fd, "\x00\x01\x00\x00\x00\x06\x01\x04\x00\x00\x00\x01", 12, 0), 12);
  for (int k = 0; k < 5; ++k) serve_once(1);
  char reply[16];
  ASSERT_EQ(::recv(fd, reply, sizeof reply, MSG_DONTWAIT), 11);  // the frame answered
  const char header[] = "\x00\x02\x00\x00\x00\x06\x01\x04\x00\x00\x00";
  for (int s = 0; s < 11; ++s) {
    fake.sleep(5);
    ASSERT_EQ(::send(fd, header + s, 1, 0), 1);
    for (int k = 0; k < 5; ++k) serve_once(1);
    ASSERT_EQ(server->clients(), 1u) << s;
  }
  fake.sleep(5.5);
  serve_once(0);
  EXPECT_EQ(server->clients(), 0u);
  EXPECT_TRUE(closed_by_server(fd));
  EXPECT_EQ(logged("dropped: no frame answered for 60 s"), 1);
  ::close(fd);
}

// With no descriptor left, accept fails and the client stays queued: the
// listener rests instead of waking the loop again at once, and takes the
// client once a descriptor is free. In a child process whose descriptor
// limit is then reached; the passes of the loop in half a second (each at
// most 50 ms long) and its CPU time show whether it spun.
TEST_F(ModbusFace, AListenerWithoutDescriptorsRestsInsteadOfSpinning) {
  start(false);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    const int queued = raw_client(server->port());
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = static_cast<rlim_t>(queued + 8);
    ::setrlimit(RLIMIT_NOFILE, &lim);
    std::vector<int> spare;
    for (int fd; (fd = ::dup(0)) >= 0;) spare.push_back(fd);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    int passes = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < end) {
      serve_once(50);
      ++passes;
    }
    ::getrusage(RUSAGE_SELF, &after);
    const auto us = [](const rusage& r) {
      return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
    };
    const long cpu_ms = (us(after) - us(before)) / 1000;
    const std::size_t held = server->clients();
    for (int fd : spare) ::close(fd);
    fake.sleep(ModbusServer::kAcceptRest);
    for (int k = 0; k < 5; ++k) serve_once(1);
    const long figures[] = {passes, cpu_ms, static_cast<long>(held), static_cast<long>(server->clients()),
                            logged("modbus: cannot accept a client: too many open files; trying again in 1 s")};
    const bool sent = ::write(report[1], figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    ::_exit(sent ? 0 : 1);
  }
  ::close(report[1]);
  long figures[5] = {};
  ASSERT_EQ(::read(report[0], figures, sizeof figures), static_cast<ssize_t>(sizeof figures));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::printf("passes in 0.5 s: %ld, CPU %ld ms\n", figures[0], figures[1]);
  EXPECT_LE(figures[0], 12);   // 10 at 50 ms each; spinning makes thousands
  EXPECT_LE(figures[1], 50);   // ms of CPU in 500 ms
  EXPECT_EQ(figures[2], 0);    // nobody taken while no descriptor is free
  EXPECT_EQ(figures[3], 1);    // then the queued client
  EXPECT_EQ(figures[4], 1);
}

// A count libmodbus would answer only after sleeping is answered at once.
TEST_F(ModbusFace, ABadCountIsAnsweredAtOnce) {
  start(false);
  const int fd = raw_client(server->port());
  ASSERT_EQ(::send(fd, "\x00\x01\x00\x00\x00\x06\x01\x04\x00\x00\x00\x00", 12, 0), 12);  // count 0
  const auto begun = std::chrono::steady_clock::now();
  uint8_t reply[16] = {};
  ssize_t n = -1;
  for (int i = 0; i < 20 && n <= 0; ++i) {
    serve_once(5);
    n = ::recv(fd, reply, sizeof reply, MSG_DONTWAIT);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(100));
  ASSERT_EQ(n, 9);
  EXPECT_EQ(reply[7], 0x84);
  EXPECT_EQ(reply[8], MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  ::close(fd);
}

TEST(ModbusFrame, OnlyWholeFramesOfTheirFunctionsShapeAreAnswered) {
  using S = std::string;
  struct Case {
    S bytes;
    int size;
  };
  const Case cases[] = {
      {S("\0\1\0\0\0\6\1\4\0\0\0\1", 12), 12},
      {S("\0\1\0\0\0\6\1\4\0\0\0", 11), 0},                     // not all there yet
      {S("\0\1\0\0\0\6\1\4\0\0\0\1\0\2", 14), 12},              // the next frame follows
      {S("\0\1\0\0\0\7\1\4\0\0\0\1\0", 13), -1},                // a read of the wrong length
      {S("\0\1\0\0\0\x0b\1\x10\0\0\0\2\4\0\1\0\2", 17), 17},    // write of two registers
      {S("\0\1\0\0\0\x0b\1\x10\0\0\0\2\6\0\1\0\2", 17), -1},    // byte count does not fit the length
      {S("\0\1\0\0\0\3\1\x2b\x0e", 9), 9},                      // another function: any shape
      {S("\0\1\0\1\0\6\1\4\0\0\0\1", 12), -1},                  // protocol 1
      {S("\0\1\0\0\1\0\1\4", 8), -1},                           // longer than any frame
      {S("\0\1\0\0\0\1\1\4", 8), -1},                           // shorter than any frame
  };
  for (const Case& k : cases) EXPECT_EQ(complete_frame(k.bytes), k.size) << testing::PrintToString(k.bytes);
}

TEST(ModbusMap, ChannelRegistersFollowTheReport) {
  ChannelReport never;
  const ChannelRegisters n = channel_registers(never, write_shown(never, false));
  EXPECT_EQ(n.input[3], 3);
  EXPECT_EQ(n.input[4], 65535);
  EXPECT_EQ(n.discrete[3], 0);

  ChannelReport r;
  r.has_values = r.has_params = true;
  r.x = -12;
  r.w = 300;
  r.alarm_high = true;
  r.quality = Quality::sensor_error;
  r.sensor_error = true;
  r.values_age = 3.9;
  r.last_write = WriteResult::Verified;
  const ChannelRegisters g = channel_registers(r, write_shown(r, false));
  EXPECT_EQ(g.input[0], 65524);
  EXPECT_EQ(g.input[3], 2);
  EXPECT_EQ(g.input[4], 3);
  EXPECT_EQ(g.input[5], 2);
  EXPECT_EQ(g.holding[0], 300);
  EXPECT_EQ(g.discrete[1], 1);
  EXPECT_EQ(g.discrete[2], 1);

  r.mark = kMarkWrite;  // an edit waits for the poll cycle: pending, whatever came before
  EXPECT_EQ(write_shown(r, false), WriteShown::pending);
  EXPECT_EQ(write_shown(r, true), WriteShown::refused);
  EXPECT_EQ(gateway_registers(LinkStatus::silent, "1.0.17"), (std::array<uint16_t, 4>{2, 1, 0, 17}));
}

TEST(ModbusMap, FloatsFollowTheReportInEachOrder) {
  // 21.5 is 0x41AC0000: bytes A B C D = 41 AC 00 00.
  struct Case {
    FloatOrder order;
    std::array<uint16_t, 2> words;
  };
  for (const Case& k : {Case{FloatOrder::abcd, {0x41AC, 0x0000}}, Case{FloatOrder::cdab, {0x0000, 0x41AC}},
                        Case{FloatOrder::badc, {0xAC41, 0x0000}}, Case{FloatOrder::dcba, {0x0000, 0xAC41}}})
    EXPECT_EQ(float_words(21.5f, k.order), k.words) << float_order_name(k.order);

  const auto floats = [](const ChannelReport& r) {
    const auto g = float_registers(r, FloatOrder::abcd);
    std::array<float, 5> f{};
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = float_of(g[2 * i], g[2 * i + 1]);
    return f;
  };
  ChannelReport r;
  for (float f : floats(r)) EXPECT_TRUE(std::isnan(f));  // never read
  r.has_values = r.has_params = true;
  r.scale = 0.1;
  r.x = 215;
  r.w = -12;
  r.y = 40;
  r.l_minus = 100;
  r.l_plus = 900;
  EXPECT_EQ(floats(r), (std::array<float, 5>{21.5f, -1.2f, 40.0f, 10.0f, 90.0f}));
  r.sensor_error = true;  // X is no measurement; the rest stands
  EXPECT_TRUE(std::isnan(floats(r)[0]));
  EXPECT_FLOAT_EQ(floats(r)[1], -1.2f);
  r.publish = false;
  for (float f : floats(r)) EXPECT_TRUE(std::isnan(f));
  const ChannelRegisters off = channel_registers(r, WriteShown::verified);
  EXPECT_EQ(off.input, (std::array<uint16_t, kRegisterBlock>{0, 0, 0, kQualityNone, kAgeNeverRead}));
  EXPECT_EQ(off.holding, (std::array<uint16_t, kRegisterBlock>{}));
  EXPECT_EQ(off.discrete, (std::array<uint8_t, kRegisterBlock>{}));
}

}  // namespace
}  // namespace tempbus
