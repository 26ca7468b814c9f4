#pragma once
// A core polling a simulated bus of 8 channels on the virtual clock, with the
// faces of the gateway registered in an EventLoop and served as serve's
// loop serves them, and helpers that run a blocking client call in a thread
// while the loop runs.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "link/link.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/memory_port.h"
#include "platform/posix/fd_wait.h"
#include "platform/wait_source.h"
#include "tests/support/sim_attach.h"

namespace tempbus {

struct FaceRig {
  FaceRig() : bus(make_sim_bus(8)), pacer(fake) {
    auto memory = std::make_unique<MemoryPort>(fake);
    connect_sim_bus(*memory, bus);
    core.port = std::move(memory);
    core.pacer = &pacer;
    set_up_after_startup(core, StartupAnswers{Language::en, ComPort::com1, 8});
  }

  // One pass of the loop: due work, then what is ready within `ms`.
  void serve_once(int ms) {
    loop.service();
    wait_on(&loop, ms / 1000.0);
  }
  // Runs `f` (a blocking client call) in a thread while the loop serves it.
  template <class F>
  auto call(F f) {
    auto done = std::async(std::launch::async, std::move(f));
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) serve_once(5);
    return done.get();
  }
  // Polls the bus (virtual time) until `ready`, at most `seconds`.
  bool poll_until(const std::function<bool()>& ready, double seconds = 30) {
    return run_core_until(core, ready, seconds);
  }
  bool channel_read(int ch) {
    const ChannelFreshness& f = core.link.fresh.at(static_cast<std::size_t>(ch));
    return f.values && f.params;
  }

  FakePlatform fake{WallTime{2026, 12, 21, 10, 0, 0, 0}};
  std::shared_ptr<SimBus> bus;
  ClockPacer pacer;
  Core core;
  EventLoop loop{&fake};
  std::vector<std::string> log;
  std::function<void(const std::string&)> sink = [this](const std::string& l) { log.push_back(l); };
};

}  // namespace tempbus
