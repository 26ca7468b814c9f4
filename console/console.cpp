#include "console/console.h"

#include <algorithm>
#include <cstdio>

#include "console/line_input.h"
#include "platform/errors.h"
#include "platform/numbers.h"

namespace tempbus {
namespace {

// How long a key event waits for earlier keystrokes that nobody reads.
constexpr double kOrderWait = 1.0;
// The longest sleep with nothing due: a look now and then costs nothing.
constexpr double kLongestSleep = 60.0;

// Key-event number of a special key, 0 for none.
int event_number(SpecialKey k) {
  switch (k) {
    case SpecialKey::None: return 0;
    case SpecialKey::Up: return static_cast<int>(EventKey::up);
    case SpecialKey::Left: return static_cast<int>(EventKey::left);
    case SpecialKey::Right: return static_cast<int>(EventKey::right);
    case SpecialKey::Down: return static_cast<int>(EventKey::down);
    default: return static_cast<int>(k) - static_cast<int>(SpecialKey::F1) + 1;
  }
}

// The keyboard code: one character, or character 0 and the scan code.
std::string keyboard_code(const KeyPress& k) {
  if (!k.is_special()) return std::string(1, static_cast<char>(k.ch));
  char scan = 0;
  switch (k.special) {
    case SpecialKey::Up: scan = kScanUp; break;
    case SpecialKey::Down: scan = kScanDown; break;
    case SpecialKey::Left: scan = kScanLeft; break;
    case SpecialKey::Right: scan = kScanRight; break;
    default: scan = static_cast<char>(kScanF1 + event_number(k.special) - 1); break;
  }
  return std::string{'\0', scan};
}

}  // namespace

Console::Console(Terminal& terminal, Clock& clock) : terminal_(terminal), clock_(clock) {
  // The keyboard and the line end every wait, also while a send or a key
  // handler holds the faces' sockets.
  sources_.add(line_, EventLoop::Watched::always);
  if (WaitSource* keyboard = terminal_.keyboard()) sources_.add(*keyboard, EventLoop::Watched::always);
}

// --- checkpoints -------------------------------------------------------------

void Console::step() {
  const double t = clock_.monotonic();
  if (t >= next_take_) {
    next_take_ = t + 0.001;
    for (const KeyPress& k : terminal_.take_keys()) accept(k);
  }
  attend_line(t);
}

void Console::serve_keys() {
  step();
  run_pending();
}

void Console::accept(const KeyPress& k) {
  ++activity_;
  int ev = event_number(k.special);
  if (ev != 0 && events_[ev].enabled) {
    // Every press counts: Down, Down pressed while a frame is on the line
    // moves the cursor twice once the line is free again.
    auto& presses = events_[ev].presses;
    if (presses.size() < kKeyboardQueueSize)
      presses.push_back(Press{++presses_seen_, keys_queued_, clock_.monotonic()});
    return;
  }
  // A full keyboard buffer drops further keystrokes, like a PC's, so keys
  // typed where nothing reads them cannot pour into a later line input. A
  // line input reads every key as it comes, so a pasted line is kept whole.
  if (reading_line_ || queue_.size() < kKeyboardQueueSize) {
    queue_.push_back(keyboard_code(k));
    ++keys_queued_;
  }
}

void Console::run_pending() {
  // A handler runs to its end before another, and a screen that keeps the
  // keys (a file dialogue, the stop banner) holds every press until its end:
  // their waits take keys but run no handler.
  while (hold_depth_ == 0 && handlers_running_ == 0 && !handlers_held_) {
    // The oldest press that may run now goes first, whatever its key.
    EventSlot* next = nullptr;
    for (int ev = 1; ev <= kKeyEvents; ++ev) {
      EventSlot& e = events_[ev];
      if (e.presses.empty() || !e.enabled || e.running) continue;
      // Keystrokes typed before the press go first, unless nothing reads them.
      const Press& press = e.presses.front();
      if (keys_taken_ < press.after && clock_.monotonic() < press.at + kOrderWait) continue;
      if (next == nullptr || press.order < next->presses.front().order) next = &e;
    }
    if (next == nullptr) return;
    // A handler that needs a silent wire waits for RTS down, and the presses
    // after it wait with it, so keys still run in the order they came.
    if (next->use == KeyUse::quiet_line && line_busy()) return;
    EventSlot& e = *next;
    ++activity_;
    e.presses.pop_front();
    e.running = true;
    ++handlers_running_;
    // The key is released on every way out of its handler, errors included.
    struct Release {
      EventSlot& e;
      int& running;
      ~Release() {
        e.running = false;
        --running;
      }
    } release{e, handlers_running_};
    auto handler = e.handler;  // the handler may rebind its own key
    if (handler) handler();
  }
}

void Console::enter_screen(bool keeps_keys) {
  handlers_held_ = keeps_keys;
  reading_line_ = false;  // a line input of the screen before has ended with it
}

void Console::present() { terminal_.present(cells_, row_, cursor_col()); }

// The earliest time a held press may run without the keystrokes before it.
double Console::presses_due() const {
  double due = kNever;
  if (handlers_held_) return due;
  for (int ev = 1; ev <= kKeyEvents; ++ev) {
    const EventSlot& e = events_[ev];
    if (e.presses.empty() || !e.enabled || e.running) continue;
    const Press& press = e.presses.front();
    if (keys_taken_ < press.after) due = std::min(due, press.at + kOrderWait);
  }
  return due;
}

void Console::arm_deadlines(bool screens) {
  const double t = now();
  line_due_.set(attend_line(t));
  const auto left = terminal_.input_time_left();
  key_sequence_due_.set(left ? t + *left : kNever);
  if (!screens) return;
  press_due_.set(presses_due());
  screen_due_.set(wake_source_ ? wake_source_() : kNever);
}

void Console::idle_point(bool handlers) {
  if (handlers) serve_keys();
  else step();
  present();
  const bool arrived = activity_ != activity_at_sleep_;
  const bool reading = keys_taken_ != taken_at_sleep_ && !queue_.empty();
  activity_at_sleep_ = activity_;
  taken_at_sleep_ = keys_taken_;
  if (arrived || reading) {
    sources_.service();
    return;
  }
  arm_deadlines(true);
  // Something due now is done by the next pass rather than slept on.
  const double t = now();
  if (sources_.next_due() > t) wait_for_input(kLongestSleep);
  else sources_.service();
  next_take_ = 0;
  // What woke the sleep is handled before the next pass draws.
  if (handlers) serve_keys();
  else step();
}

// The link's own sleeps (a frame's end, a pause between two steps of a
// screen) end at their deadline and on the line and the keyboard; the
// screens' deadlines may end them too, but none is set here.
void Console::sleep_until(double deadline) {
  present();
  arm_deadlines(false);
  wait_for_input(deadline - now());
  next_take_ = 0;
}

// The source's due work (publishing what changed) runs at every wait; what
// arrives on its socket is read only while the link neither holds the bus nor
// keys the line, so no work from the network runs between RTS up and RTS
// down, as no key handler that uses the bus does.
bool Console::source_readable() { return hold_depth_ == 0 && handlers_running_ == 0 && !line_busy(); }

void Console::wait_for_input(double seconds) {
  // The due timers (the line's step among them) and the sources' work first:
  // what they do may bring the next deadline nearer.
  sources_.service();
  const double wait = std::min(seconds, sources_.next_due() - now());
  if (wait <= 0) return;
  sources_.hold(!source_readable());
  terminal_.wait_for_input(wait, sources_);
  sources_.hold(false);
  sources_.service();
}

// --- screen ------------------------------------------------------------------

void Console::locate(int row, int col) {
  if (row < 1 || row > kScreenRows - 1 || col < 1 || col > kScreenCols)
    throw OperationError("cursor position off the screen");
  row_ = row;
  col_ = col;
}

void Console::color(Colour fg) {
  fg_ = static_cast<uint8_t>(fg) & 15;
}

void Console::color(Colour fg, Colour bg) {
  fg_ = static_cast<uint8_t>(fg) & 15;
  bg_ = static_cast<uint8_t>(bg) & 7;
}

void Console::cls() {
  for (int r = 0; r < kScreenRows - 1; ++r)
    for (auto& c : cells_[r]) c = Cell{' ', fg_, bg_};
  if (softkeys_shown_) {
    draw_softkeys();
  } else {
    for (auto& c : cells_[kScreenRows - 1]) c = Cell{' ', fg_, bg_};
  }
  row_ = 1;
  col_ = 1;
}

void Console::scroll() {
  for (int r = 0; r < kScreenRows - 2; ++r) cells_[r] = cells_[r + 1];
  for (auto& c : cells_[kScreenRows - 2]) c = Cell{' ', fg_, bg_};
}

// Moves to column 1 of the next row; on row 24 the text area scrolls instead.
void Console::new_line() {
  col_ = 1;
  if (row_ >= kScreenRows - 1) scroll();
  else ++row_;
}

// Output that passes column 80 continues on the next row. The move happens
// when the next character comes, so a line end right after column 80 does not
// leave an empty row.
void Console::put_char(uint8_t ch) {
  if (col_ > kScreenCols) new_line();
  cells_[row_ - 1][col_ - 1] = Cell{ch, fg_, bg_};
  ++col_;
}

void Console::print(std::string_view text) {
  for (char c : text) put_char(static_cast<uint8_t>(c));
}

void Console::print_line(std::string_view text) {
  print(text);
  new_line();
}

void Console::print_number(double v) { print(number_text(v) + " "); }

void Console::print_field(int width, double v) { print(field_text(width, v)); }

// --- soft-key line -----------------------------------------------------------

void Console::draw_softkeys() {
  auto& row = cells_[kScreenRows - 1];
  for (int n = 1; n <= 10; ++n) {
    int c = 8 * (n - 1);
    std::string number = std::to_string(n);
    for (char ch : number) row[c++] = Cell{static_cast<uint8_t>(ch), fg_, bg_};
    std::size_t width = n == 10 ? 5 : 6;
    const std::string& label = labels_[n];
    for (std::size_t i = 0; i < width; ++i) {
      if (label.empty()) {
        row[c++] = Cell{' ', fg_, bg_};
      } else {
        uint8_t ch = i < label.size() ? static_cast<uint8_t>(label[i]) : ' ';
        row[c++] = Cell{ch, static_cast<uint8_t>(Colour::Black), static_cast<uint8_t>(Colour::LightGrey)};
      }
    }
    row[c] = Cell{' ', fg_, bg_};
  }
}

void Console::softkeys_show() {
  softkeys_shown_ = true;
  draw_softkeys();
}

void Console::softkeys_hide() {
  softkeys_shown_ = false;
  for (auto& c : cells_[kScreenRows - 1]) c = Cell{' ', fg_, bg_};
}

void Console::set_label(int key, std::string_view text) {
  if (key < 1 || key > 10) throw OperationError("no such soft key");
  labels_[key] = std::string(text);
  if (softkeys_shown_) draw_softkeys();
}

// --- key events --------------------------------------------------------------

namespace {
std::size_t event_index(EventKey key) {
  const int k = static_cast<int>(key);
  if (k < 1 || k > kKeyEvents) throw OperationError("no such key event");
  return static_cast<std::size_t>(k);
}
}  // namespace

void Console::bind(EventKey key, std::function<void()> handler, KeyUse use) {
  EventSlot& e = events_[event_index(key)];
  e.handler = std::move(handler);
  e.use = use;
}

void Console::enable(EventKey key) { events_[event_index(key)].enabled = true; }

void Console::disable(EventKey key) {
  EventSlot& e = events_[event_index(key)];
  e.enabled = false;
  e.presses.clear();
}

// --- keyboard ----------------------------------------------------------------

std::string Console::inkey() {
  step();
  if (queue_.empty()) {
    idle_point(false);
    return {};
  }
  std::string k = std::move(queue_.front());
  queue_.pop_front();
  ++keys_taken_;
  ++activity_;
  return k;
}

void Console::discard_one_key() {
  step();
  if (!queue_.empty()) {
    queue_.pop_front();
    ++keys_taken_;
  }
}

void Console::discard_typed_keys() {
  keys_taken_ += queue_.size();
  queue_.clear();
}

int16_t Console::input_number(std::string_view prompt) {
  LineInput in;
  in.start(*this, prompt, LineInput::Kind::number);
  while (!in.step()) {
  }
  return in.number();
}

std::string Console::input_text(std::string_view prompt) {
  LineInput in;
  in.start(*this, prompt, LineInput::Kind::text);
  while (!in.step()) {
  }
  return in.text();
}

// --- clock -------------------------------------------------------------------

double Console::now() { return clock_.monotonic(); }

double Console::timer() {
  WallTime t = clock_.wall();
  return t.hour * 3600.0 + t.minute * 60.0 + t.second + t.hundredths / 100.0;
}

std::string Console::date_text() {
  WallTime t = clock_.wall();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.month % 100, t.day % 100, t.year % 10000);
  return buf;
}

std::string Console::time_text() {
  WallTime t = clock_.wall();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
  return buf;
}

void Console::wait(double seconds) {
  serve_keys();
  const double deadline = now() + seconds;
  while (now() < deadline) {
    sleep_until(deadline);
    serve_keys();
  }
}

}  // namespace tempbus
