// The Modbus-TCP face against a real libmodbus client over 127.0.0.1: the
// register map carries the channel report, writes are checked and stored as
// every face stores them, and a client that misbehaves is dropped alone.
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "modbus/modbus_server.h"
#include "modbus/register_map.h"
#include "tests/faces/face_rig.h"

namespace tempbus {
namespace {

class ModbusFace : public ::testing::Test, public FaceRig {
 protected:
  void start(bool write, double frame_timeout = 2, double idle_timeout = 60) {
    ModbusOptions o;
    o.listen = ListenAddress{"127.0.0.1", 0};
    o.write = write;
    o.frame_timeout = frame_timeout;
    o.idle_timeout = idle_timeout;
    server = std::make_unique<ModbusServer>(core, fake, o, sink, "1.2.3", loop);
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

  std::unique_ptr<ModbusServer> server;
  std::vector<modbus_t*> clients;
};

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

// While the line is keyed a write waits unanswered; reads go on meanwhile.
TEST_F(ModbusFace, AWriteWaitsForTheStoreGateReadsDoNot) {
  start(true);
  bool open = false;
  server->set_store_gate([&] { return open; });
  modbus_t* writer = client();
  modbus_t* reader = client();
  auto written = std::async(std::launch::async, [&] { return modbus_write_register(writer, 0, 340); });
  for (int i = 0; i < 40; ++i) serve_once(5);
  EXPECT_EQ(written.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_NE(core.st.par(1, kColW), 340);
  std::vector<uint16_t> in;
  EXPECT_EQ(read(reader, 4, 0, 6, in), 0);
  open = true;
  while (written.wait_for(std::chrono::seconds(0)) != std::future_status::ready) serve_once(5);
  EXPECT_EQ(written.get(), 1);
  EXPECT_EQ(core.st.par(1, kColW), 340);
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

}  // namespace
}  // namespace tempbus
