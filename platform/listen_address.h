#pragma once
// Where a server of the gateway listens, as the command line names it:
// "PORT" (on 127.0.0.1), "ADDR:PORT" or "[IPV6]:PORT".
#include <cstdint>
#include <string>
#include <string_view>

namespace tempbus {

struct ListenAddress {
  std::string host = "127.0.0.1";  // an address or a name, without brackets
  uint16_t port = 0;               // 0: any free port (tests)
  std::string text() const;        // "127.0.0.1:502", "[::1]:502"
  bool operator==(const ListenAddress&) const = default;
};

// Throws OperationError "<text>: <what is wrong>".
ListenAddress parse_listen_address(std::string_view text);

}  // namespace tempbus
