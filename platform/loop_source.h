#pragma once
// A face of the gateway that the program's loop serves: it names the
// descriptors it wants watched (for reading, for writing), is handed each one
// that is ready, and does its due work at every pass and at the latest by
// next_due(). A face may change its descriptors at any call (a client
// connects, another is dropped); the loop asks again after each.
#include <vector>

namespace tempbus {

struct Watch {
  int fd = -1;
  bool read = true;
  bool write = false;
};

class LoopSource {
 public:
  virtual ~LoopSource() = default;
  // Appends the descriptors to watch now.
  virtual void watches(std::vector<Watch>& out) const = 0;
  virtual void on_ready(int fd, bool readable, bool writable) = 0;
  virtual void service() = 0;
  virtual double next_due() const = 0;  // monotonic seconds
};

}  // namespace tempbus
