#pragma once
// The screen and keyboard as the program sees them: an 80x25 cell model,
// cursor and colours, printing with wrap and scroll, the soft-key line, the
// keyboard queue, key events, line input, the clock texts and waits.
//
// Drawing only draws: locate, print, colour and the soft-key line change
// cells and nothing else. The handlers of pending key events run only at the
// loop's points: an idle point of the main loop, the start of a pass, a wait.
// A keyboard poll takes keystrokes but runs no handler, so a pass that reads
// a key in its middle still draws one screen. A handler runs to its end
// before the next one starts.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/key.h"
#include "platform/pacer.h"
#include "platform/terminal.h"
#include "platform/wait_source.h"

namespace tempbus {

enum class Colour : uint8_t {
  Black = 0, Blue = 1, Green = 2, Cyan = 3, Red = 4, Magenta = 5, Brown = 6, LightGrey = 7,
  DarkGrey = 8, LightBlue = 9, LightGreen = 10, LightCyan = 11, LightRed = 12,
  LightMagenta = 13, Yellow = 14, White = 15,
};

// The keys that can be bound as key events: F1..F10, then the cursor keys.
enum class EventKey : int { f1 = 1, f2, f3, f4, f5, f6, f7, f8, f9, f10, up, left, right, down };
inline constexpr int kKeyEvents = 14;
// Function key n (1..10) as a key event.
constexpr EventKey fkey_event(int n) { return static_cast<EventKey>(n); }

inline constexpr std::size_t kKeyboardQueueSize = 15;

// What a key event's handler needs. A handler that only changes the screen
// or the table runs at once, also while a frame holds the line; one that uses
// the bus or opens a screen that keeps the wire silent waits for RTS down.
enum class KeyUse : uint8_t { screen, quiet_line };

// Scan codes of the two-byte keyboard codes (character 0, then the code).
inline constexpr char kScanUp = 72, kScanDown = 80, kScanLeft = 75, kScanRight = 77;
inline constexpr char kScanF1 = 59;  // F1..F10 are 59..68

class Console : public Pacer {
 public:
  Console(Terminal& terminal, Clock& clock);

  // --- checkpoints ---------------------------------------------------------
  // The link's checkpoint: takes waiting keystrokes and moves the line on; no
  // handler runs here, so line work never runs a key's handler.
  void step() override;
  // A pass boundary: handlers run, the screen is shown, then it sleeps until something is
  // due: a keystroke (or a resize or signal, which the terminal serves), the
  // line work, what the wake source names, a held key press's wait, the end
  // of a key sequence, a source's socket or due work. Each of those times is
  // a deadline on the loop's timer heap, so the sleep is one wait until the
  // loop's next_due(). It does not sleep when input arrived since the last
  // sleep, or when a pass took a keystroke and more are waiting.
  void idle() { idle_point(true); }
  // The start of a pass of a screen with its own pacing: pending handlers run.
  void run_handlers() { serve_keys(); }
  // A screen is entered: a line input of the one before has ended, and while
  // the new one keeps the keys (a file dialogue, the stop banner) the presses
  // of key events are taken but their handlers wait for a screen that does not.
  void enter_screen(bool keeps_keys);
  // When the screens next have something due (the poll tick, a refresh, a
  // clock text); kNever for nothing.
  void set_wake_source(std::function<double()> due) { wake_source_ = std::move(due); }
  // Grows with every keystroke taken from the terminal or the queue and every
  // handler run: a pass finding it unchanged has nothing new from the keyboard.
  uint64_t activity() const { return activity_; }
  // Something beside the keyboard and the link changed what the screens show
  // (a writer sharing the table, a test): the next pass draws it.
  void outside_change() { ++activity_; }
  // Shows the cell model on the terminal now.
  void present();

  // --- screen --------------------------------------------------------------
  void locate(int row, int col);  // 1-based, rows 1..24, columns 1..80
  void color(Colour fg);
  void color(Colour fg, Colour bg);
  void cls();
  void print(std::string_view cp437);            // without line end
  void print_line(std::string_view cp437 = {});  // with line end
  void print_number(double v);                   // " 5 ", "-5 "
  void print_field(int width, double v);         // "#" field of `width`
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_ > kScreenCols ? kScreenCols : col_; }
  Colour foreground() const { return static_cast<Colour>(fg_); }
  Colour background() const { return static_cast<Colour>(bg_); }
  const ScreenCells& cells() const { return cells_; }

  // --- keyboard ------------------------------------------------------------
  // Oldest waiting keystroke: one character, or character 0 and a scan code;
  // empty when none waits. A poll that finds nothing sleeps as an idle point
  // does, but runs no handler: that waits for the loop's next point.
  std::string inkey();
  // Line input of a number (fits 16 bits; empty gives 0) or of a text, read
  // to its end here; a screen with its own pacing reads its answer a key a pass
  // with LineInput (console/line_input.h), which these two are made of.
  int16_t input_number(std::string_view prompt);
  std::string input_text(std::string_view prompt);
  // Reads and drops one waiting keystroke, if any.
  void discard_one_key();
  // Drops every waiting keystroke: a screen that opens starts with no
  // type-ahead from the one before, where nothing read it. Key events stay.
  void discard_typed_keys();
  std::size_t queued_keys() const { return queue_.size(); }

  // --- soft-key line (row 25) ----------------------------------------------
  void softkeys_show();
  void softkeys_hide();
  void set_label(int key, std::string_view cp437);  // key 1..10
  const std::string& label(int key) const { return labels_[key]; }

  // --- key events ----------------------------------------------------------
  void bind(EventKey key, std::function<void()> handler, KeyUse use = KeyUse::screen);
  void enable(EventKey key);
  void disable(EventKey key);
  bool enabled(EventKey key) const { return events_[static_cast<std::size_t>(key)].enabled; }

  // While the link keys the line and sends, key events are still taken from
  // the keyboard but their handlers wait for the loop point after the send.
  void begin_hold() override { ++hold_depth_; }
  void end_hold() override { --hold_depth_; }

  // --- clock ---------------------------------------------------------------
  double now() override;        // monotonic seconds
  double timer();               // seconds since midnight, hundredths
  std::string date_text();      // "mm-dd-yyyy"
  std::string time_text();      // "hh:mm:ss"
  // Waits until `seconds` have passed, serving key events meanwhile (none
  // while a handler runs or a screen keeps the keys: its waits are its own).
  void wait(double seconds) override;
  // Shows the screen and sleeps until `deadline` (monotonic) or a keystroke.
  void sleep_until(double deadline) override;
  bool watches_line() const override { return terminal_.watches_line(); }

  Clock& clock() { return clock_; }

  // The console's loop: the keyboard and the line (watched always), the
  // sources of the faces (the broker's socket, a listener and its clients),
  // any number, added and removed while the program runs, and the timer heap
  // that holds the console's own deadlines beside theirs. Their due work
  // runs at every wait; the faces' sockets are read only outside the link's
  // send and outside a running key handler (the loop is held then), since
  // what they do may change the table, as a handler does. A screen's own
  // passes (a file dialogue, the bus scan, the stop banner) are no handler:
  // the sockets are read throughout.
  EventLoop& sources() { return sources_; }

 private:
  friend class LineInput;  // edits the line in the cells and keeps the queue open

  // A press of an enabled key waits for the keystrokes typed before it to be
  // read: "350", Enter, cursor down stores 350 before the cursor moves.
  struct Press {
    uint64_t order;  // presses of any key are handled in the order they came
    uint64_t after;  // keystrokes queued before this press
    double at;       // monotonic time of the press
  };
  struct EventSlot {
    std::function<void()> handler;
    bool enabled = false;
    std::deque<Press> presses;  // not yet handled, oldest first
    bool running = false;
    KeyUse use = KeyUse::screen;
  };

  void accept(const KeyPress& k);
  // A loop point: takes keys, moves the line on, runs pending handlers.
  void serve_keys();
  void idle_point(bool handlers);
  void run_pending();
  double presses_due() const;
  void put_char(uint8_t ch);
  void new_line();
  void scroll();
  void draw_softkeys();
  // Sleeps at most `seconds`, and until the loop's next deadline.
  void wait_for_input(double seconds);
  bool source_readable();
  // Puts the console's own deadlines on the loop's heap: the line's next
  // step and the end of a key sequence, and with `screens` the screens' due
  // time and a held press's order wait.
  void arm_deadlines(bool screens);

  Terminal& terminal_;
  Clock& clock_;
  ScreenCells cells_{};
  int row_ = 1;
  int col_ = 1;
  uint8_t fg_ = 7;
  uint8_t bg_ = 0;
  bool softkeys_shown_ = false;
  std::array<std::string, 11> labels_{};
  std::array<EventSlot, kKeyEvents + 1> events_{};
  std::deque<std::string> queue_;
  uint64_t keys_queued_ = 0;  // keystrokes ever put into the queue
  uint64_t keys_taken_ = 0;   // keystrokes ever taken out of it
  uint64_t presses_seen_ = 0;
  int hold_depth_ = 0;
  int handlers_running_ = 0;
  // The terminal is asked for keys at most once a millisecond between sleeps,
  // and always right after one: drawing a view is hundreds of operations.
  double next_take_ = 0;
  bool reading_line_ = false;
  bool handlers_held_ = false;
  std::function<double()> wake_source_;
  uint64_t activity_ = 0;
  uint64_t activity_at_sleep_ = 0;   // activity_ when the last sleep ended
  uint64_t taken_at_sleep_ = 0;      // keys_taken_ then
  EventLoop sources_{&clock_};  // its timers run on the console's clock
  LineSource line_{*this};
  // The line's next step (the hold over, the drain, the reply's time-out or
  // its rest) moves the line on when it comes up; the others only end the
  // wait, and what is due is found by the step after it.
  Deadline line_due_{sources_, [this] { line_due_.set(attend_line(clock_.monotonic())); }};
  Deadline screen_due_{sources_};
  Deadline press_due_{sources_};
  Deadline key_sequence_due_{sources_};
};

}  // namespace tempbus
