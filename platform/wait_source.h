#pragma once
// Something besides the keyboard and the bus that the program's one wait
// watches: the socket of a network client. The wait sleeps on fd() (for
// writing too while wants_write()), hands readiness to on_ready(), and the
// loop calls service() on every pass and at the latest by next_due().
namespace tempbus {

class WaitSource {
 public:
  virtual ~WaitSource() = default;
  virtual int fd() const = 0;  // -1: nothing to watch now
  virtual bool wants_write() const = 0;
  virtual void on_ready(bool readable, bool writable) = 0;
  virtual void service() = 0;
  virtual double next_due() const = 0;  // monotonic seconds
};

}  // namespace tempbus
