#pragma once
// Scenario harness: the whole Program runs on the deterministic platform in a
// thread of its own, strictly taking turns with the test. A test reads like
// what the operator does:
//
//   Scenario s;
//   s.start_up('e', '1', "8");   // title, English, COM1, 8 channels: on the menu
//   s.fkey(1);                   // F1
//   s.run(3.0);                  // 3 s of virtual time
//   EXPECT_EQ(s.row(3).substr(0, 4), "  1 ");
//
// Between calls the program is parked at an idle point, so the test may read
// and change the program's state directly (s.st(), s.program()).
// Console operations that may sleep (a wait, a poll of an empty keyboard) must not be
// called from the test: only the program's thread may reach an idle point.
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/fake/fake_platform.h"
#include "platform/fake/memory_port.h"
#include "program/program.h"
#include "shell/shell.h"

namespace tempbus {

struct ScenarioOptions {
  WallTime start{2026, 12, 21, 10, 0, 0, 0};
  // Attaches the far end of the bus to the port when start-up opens it
  // (for example the simulator); without it the bus is silent.
  std::function<void(MemoryPort&)> attach_bus;
  // Asked before the port is opened (at start-up and on every attempt after
  // a loss); it may throw PortError to leave the line unavailable.
  std::function<void()> open_gate;
  // Parameter files; without it every file operation fails.
  FileSystem* files = nullptr;
  // The longest pause of a shown text (the hook the end-to-end scripts use).
  double longest_pause = kTitleSeconds;
};

class Scenario {
 public:
  explicit Scenario(ScenarioOptions options = {});
  ~Scenario();
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  // Starts the program and walks the start-up dialogue to the menu: the title,
  // the language key, the port key and the channel entry.
  void start_up(char language = 'e', char port = '1', std::string_view channels = "8");
  // Starts the program only; it runs until its first idle point.
  void launch();

  // Lets `seconds` of virtual time pass.
  void run(double seconds);
  // Runs until `done()` holds, checking at idle points; false on time-out.
  bool run_until(const std::function<bool()>& done, double max_seconds);

  // Keystrokes, arriving now.
  void type(std::string_view utf8);  // ordinary characters
  void enter();
  void key(SpecialKey k);
  void fkey(int n) { key(function_key(n)); }

  // The screen model (1-based rows and columns), as UTF-8.
  std::string row(int r) const;
  std::string text(int r, int c, int length) const;
  Cell cell(int r, int c) const;

  bool finished() const { return finished_; }
  const RunResult& result() const { return result_; }

  Program& program() { return *program_; }
  State& st() { return program_->core.st; }
  FakePlatform& platform() { return platform_; }
  // The port opened last (COM1 or COM2); only valid while it is open.
  MemoryPort& port() { return *port_; }
  int opened_port_number() const { return opened_port_; }

 private:
  void resume_program();  // test thread: hand the turn over, wait for it back
  void park();            // program thread: hand the turn back, wait for it

  ScenarioOptions options_;
  FakePlatform platform_;
  std::unique_ptr<FileSystem> no_files_;
  std::unique_ptr<Program> program_;
  MemoryPort* port_ = nullptr;
  int opened_port_ = 0;

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool program_turn_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  RunResult result_;
  std::exception_ptr failure_;
};

}  // namespace tempbus
