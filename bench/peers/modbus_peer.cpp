// The reference a Modbus-TCP face is measured against: libmodbus's own
// receive/reply loop over a mapping of the gateway's size (input registers
// 0..2511, which hold the channel blocks, the gateway's registers and the
// floats; holding registers and discrete inputs 0..511), any number of
// clients on one select() loop.
//   bench_modbus_peer PORT
#include <modbus/modbus.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

int main(int argc, char** argv) {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", argc > 1 ? std::atoi(argv[1]) : 1502);
  modbus_mapping_t* map = modbus_mapping_new(0, 512, 512, 2512);
  int server = ctx != nullptr ? modbus_tcp_listen(ctx, 16) : -1;
  if (map == nullptr || server < 0) return 1;
  fd_set open_fds;
  FD_ZERO(&open_fds);
  FD_SET(server, &open_fds);
  int top = server;
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    fd_set ready = open_fds;
    if (select(top + 1, &ready, nullptr, nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    for (int fd = 0; fd <= top; ++fd) {
      if (!FD_ISSET(fd, &ready)) continue;
      if (fd == server) {
        int c = accept(server, nullptr, nullptr);
        if (c >= 0) FD_SET(c, &open_fds);
        if (c > top) top = c;
        continue;
      }
      modbus_set_socket(ctx, fd);
      int n = modbus_receive(ctx, query);
      if (n > 0) modbus_reply(ctx, query, n, map);
      if (n < 0) {
        close(fd);
        FD_CLR(fd, &open_fds);
      }
    }
  }
}
