// Until the simulated bus arrives, --demo runs on a bus where nobody answers.
#include "sim/demo.h"

namespace tempbus {

namespace {

class SilentPort : public SerialPort {
 public:
  std::size_t bytes_waiting() override { return 0; }
  std::string read(std::size_t) override { return {}; }
  void send(std::string_view) override {}
  void set_rts(bool) override {}
  std::optional<bool> cts() override { return std::nullopt; }
  bool output_drained() override { return true; }
};

}  // namespace

std::unique_ptr<SerialPort> make_demo_port(Clock&) { return std::make_unique<SilentPort>(); }

}  // namespace tempbus
