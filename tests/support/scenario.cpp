/*
 * Runs the program in a second thread that takes turns with the test, so that neither works on
 * shared state while the other does. program_turn_, guarded by the mutex, says whose turn it is:
 * run() moves the platform's time limit forward and hands over in resume_program(), and the
 * program hands back in park() at that limit, or by ending. launch() has to come first, since
 * run() does nothing without a thread. An exception in the program thread is kept in failure_ and
 * thrown again in the test.
 */
#include "tests/support/scenario.h"

#include "platform/cp437.h"
#include "platform/errors.h"

namespace tempbus {
namespace {

// Parameter files are not available unless a test provides them.
class NoFiles : public FileSystem {
 public:
  std::unique_ptr<OutputFile> replace(const std::string& path) override {
    throw OperationError(path + ": no file system in this test");
  }
  std::unique_ptr<InputFile> open(const std::string& path) override {
    throw OperationError(path + ": no file system in this test");
  }
};

}  // namespace

Scenario::Scenario(ScenarioOptions options) : options_(std::move(options)), platform_(options_.start) {
  // A file system from the options stays the caller's; the substitute belongs to no_files_,
  // declared before program_ and so destroyed after it.
  FileSystem* files = options_.files;
  if (files == nullptr) {
    no_files_ = std::make_unique<NoFiles>();
    files = no_files_.get();
  }
  PortOpener opener = [this](int number) -> std::unique_ptr<SerialPort> {
    if (options_.open_gate) options_.open_gate();
    auto port = std::make_unique<MemoryPort>(platform_);
    port_ = port.get();
    opened_port_ = number;
    if (options_.attach_bus) options_.attach_bus(*port);
    return port;
  };
  program_ = std::make_unique<Program>(platform_, platform_, opener, *files);
  platform_.set_limit_hook([this] { park(); });
}

Scenario::~Scenario() {
  if (thread_.joinable()) {
    // A parked program would block join(): with stopping_ set, park() throws ProgramExit, which
    // unwinds the program. Errors on that way are dropped, as a destructor must not throw.
    if (!finished_) {
      stopping_ = true;
      try {
        resume_program();
      } catch (...) {
      }
    }
    thread_.join();
  }
}

void Scenario::launch() {
  // A limit of now stops the program at its first wait, before virtual time has passed.
  platform_.set_limit(platform_.now());
  thread_ = std::thread([this] {
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return program_turn_; });
    }
    try {
      program_->longest_text_pause = options_.longest_pause;
      result_ = run_program(*program_);
    } catch (...) {
      failure_ = std::current_exception();
    }
    // Ending also hands back the turn; otherwise resume_program() would wait forever.
    std::lock_guard lock(mutex_);
    finished_ = true;
    program_turn_ = false;
    cv_.notify_all();
  });
  resume_program();
}

void Scenario::resume_program() {
  {
    std::unique_lock lock(mutex_);
    if (finished_) return;
    program_turn_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !program_turn_; });
  }
  if (failure_) {
    auto f = failure_;
    failure_ = nullptr;
    std::rethrow_exception(f);
  }
}

void Scenario::park() {
  {
    std::unique_lock lock(mutex_);
    program_turn_ = false;
    cv_.notify_all();
    cv_.wait(lock, [this] { return program_turn_; });
  }
  if (stopping_) throw ProgramExit{0};
}

void Scenario::run(double seconds) {
  if (!thread_.joinable() || finished_) return;
  platform_.set_limit(platform_.now() + seconds);
  // The test may have changed the table between two runs.
  program_->con.outside_change();
  resume_program();
}

bool Scenario::run_until(const std::function<bool()>& done, double max_seconds) {
  const double end = platform_.now() + max_seconds;
  while (!done()) {
    // The program is parked here, so done() may read its state; it is checked every 0.01 s of
    // virtual time and once more at time-out.
    if (finished_ || platform_.now() >= end) return done();
    run(0.01);
  }
  return true;
}

void Scenario::start_up(char language, char port, std::string_view channels) {
  launch();
  run(5.2);  // title screen
  type(std::string(1, language));
  run(2.2);
  type(std::string(1, port));
  run(0.1);
  type(channels);
  enter();
  run(2.2);
}

void Scenario::type(std::string_view utf8) {
  // Each key press carries one code page 437 byte, so an ü, two bytes in UTF-8, is one press.
  for (char c : utf8_to_cp437(utf8)) platform_.press(KeyPress::character(static_cast<uint8_t>(c)));
}

void Scenario::enter() { platform_.press(KeyPress::character(13)); }

void Scenario::key(SpecialKey k) { platform_.press(KeyPress::key(k)); }

std::string Scenario::row(int r) const { return text(r, 1, kScreenCols); }

std::string Scenario::text(int r, int c, int length) const {
  const auto& cells = program_->con.cells();
  std::string cp;
  for (int i = 0; i < length && c - 1 + i < kScreenCols; ++i) cp += static_cast<char>(cells[r - 1][c - 1 + i].glyph);
  return cp437_to_utf8(cp);
}

Cell Scenario::cell(int r, int c) const { return program_->con.cells()[r - 1][c - 1]; }

}  // namespace tempbus
