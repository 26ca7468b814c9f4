#include "platform/posix/ncurses_terminal.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#undef timeout  // a curses macro; the key decoder has a method of that name
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>

#include "platform/cp437.h"
#include "platform/posix/fd_wait.h"
#include "platform/errors.h"
#include "platform/posix/signals.h"

namespace tempbus {

namespace {

// What a crash handler needs to put the terminal back, prepared beforehand
// because a signal handler may only write() and tcsetattr().
termios g_found_termios{};
bool g_have_found = false;
char g_reset[256];
std::size_t g_reset_len = 0;
NcursesTerminal* g_active = nullptr;

void emergency_restore() {
  if (g_reset_len > 0) {
    [[maybe_unused]] ssize_t r = ::write(STDOUT_FILENO, g_reset, g_reset_len);
  }
  if (g_have_found) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_found_termios);
}

void restore_at_exit() {
  if (g_active) g_active->shut_down();
}

void add_reset(const char* capability) {
  const char* s = ::tigetstr(const_cast<char*>(capability));
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return;
  const std::size_t n = std::strlen(s);
  if (g_reset_len + n > sizeof g_reset) return;
  std::memcpy(g_reset + g_reset_len, s, n);
  g_reset_len += n;
}

double steady_now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The one place where the PC's colour numbers meet curses': the PC counts
// black, blue, green, cyan, red, magenta, brown, light grey; curses counts
// black, red, green, yellow, blue, magenta, cyan, white.
short curses_colour(int pc, bool bright_colours) {
  static constexpr short kBase[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                     COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  const short base = kBase[pc & 7];
  return static_cast<short>(bright_colours && pc >= 8 ? base + 8 : base);
}

// Line-drawing and block characters where the terminal cannot show them.
chtype line_drawing(char32_t cp) {
  struct Alike {
    std::initializer_list<char32_t> glyphs;
    chtype acs;
  };
  const Alike table[] = {
      {{0x2500, 0x2550}, ACS_HLINE},
      {{0x2502, 0x2551}, ACS_VLINE},
      {{0x250C, 0x2554, 0x2553, 0x2552}, ACS_ULCORNER},
      {{0x2510, 0x2557, 0x2556, 0x2555}, ACS_URCORNER},
      {{0x2514, 0x255A, 0x2559, 0x2558}, ACS_LLCORNER},
      {{0x2518, 0x255D, 0x255C, 0x255B}, ACS_LRCORNER},
      {{0x251C, 0x2560, 0x255F, 0x255E}, ACS_LTEE},
      {{0x2524, 0x2563, 0x2562, 0x2561}, ACS_RTEE},
      {{0x252C, 0x2566, 0x2565, 0x2564}, ACS_TTEE},
      {{0x2534, 0x2569, 0x2568, 0x2567}, ACS_BTEE},
      {{0x253C, 0x256C, 0x256B, 0x256A}, ACS_PLUS},
      {{0x2588, 0x258C, 0x2590, 0x2580, 0x2584, 0x25A0}, ACS_BLOCK},
      {{0x2591, 0x2592, 0x2593}, ACS_CKBOARD},
      {{0x00B0}, ACS_DEGREE},
      {{0x00B1}, ACS_PLMINUS},
      {{0x2219, 0x00B7, 0x2022}, ACS_BULLET},
      {{0x2264}, ACS_LEQUAL},
      {{0x2265}, ACS_GEQUAL},
      {{0x03C0}, ACS_PI},
      {{0x00A3}, ACS_STERLING},
      {{0x2191, 0x25B2}, ACS_UARROW},
      {{0x2193, 0x25BC}, ACS_DARROW},
      {{0x2192, 0x25BA}, ACS_RARROW},
      {{0x2190, 0x25C4}, ACS_LARROW},
  };
  for (const auto& a : table) {
    if (std::find(a.glyphs.begin(), a.glyphs.end(), cp) != a.glyphs.end()) return a.acs;
  }
  return 0;
}

// ASCII stand-ins for the accented letters 0x80..0xA8 (umlauts lose their dots).
constexpr std::string_view kLetterStandIns = "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?";

chtype stand_in(uint8_t b, char32_t cp) {
  if (const chtype acs = line_drawing(cp)) return acs;
  if (b >= 0x80 && b < 0x80 + kLetterStandIns.size()) return static_cast<unsigned char>(kLetterStandIns[b - 0x80]);
  if (b == 0xE1) return 's';  // sharp s
  if (b == 0xE6) return 'u';  // micro
  return '?';
}

bool locale_can_show(char32_t cp) {
  char buf[MB_LEN_MAX];
  std::mbstate_t state{};
  return std::wcrtomb(buf, static_cast<wchar_t>(cp), &state) != static_cast<std::size_t>(-1) &&
         ::wcwidth(static_cast<wchar_t>(cp)) == 1;
}

}  // namespace

NcursesTerminal::NcursesTerminal() {
  std::setlocale(LC_ALL, "");
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    throw OperationError("standard input and output must be a terminal");
  }
  g_have_found = ::tcgetattr(STDIN_FILENO, &g_found_termios) == 0;
  // Before ncurses starts, so that it leaves these signals to us.
  signals::install(&emergency_restore);

  SCREEN* s = ::newterm(nullptr, stdout, stdin);
  if (s == nullptr) {
    const char* term = std::getenv("TERM");
    throw OperationError(std::string("unknown terminal type \"") + (term ? term : "") + "\"");
  }
  screen_ = s;
  ::set_term(s);
  active_ = true;
  g_active = this;
  static bool registered = false;
  if (!registered) {
    std::atexit(restore_at_exit);
    registered = true;
  }

  g_reset_len = 0;
  add_reset("sgr0");
  add_reset("cnorm");
  add_reset("rmcup");

  // Keys are read raw; Ctrl-C still ends the program through SIGINT.
  ::cbreak();
  ::noecho();
  ::nonl();
  ::intrflush(stdscr, FALSE);
  ::scrollok(stdscr, FALSE);
  ::leaveok(stdscr, FALSE);
  termios t{};
  if (::tcgetattr(STDIN_FILENO, &t) == 0) {
    // Ctrl-S, Ctrl-Q and Ctrl-V are keystrokes here, not terminal controls.
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    t.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
    ::def_prog_mode();
  }

  build_colours();
  build_glyphs();
  last_tick_ = steady_now();
}

NcursesTerminal::~NcursesTerminal() { shut_down(); }

void NcursesTerminal::shut_down() {
  if (!active_) return;
  active_ = false;
  if (g_active == this) g_active = nullptr;
  auto* s = static_cast<SCREEN*>(screen_);
  ::set_term(s);
  ::curs_set(1);
  ::endwin();
  ::delscreen(s);
  screen_ = nullptr;
  g_reset_len = 0;
  if (g_have_found) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_found_termios);
  g_have_found = false;
}

void NcursesTerminal::build_colours() {
  colour_mode_ = 0;
  if (!::has_colors() || ::start_color() == ERR) return;
  if (COLORS >= 16 && COLOR_PAIRS >= 128) {
    colour_mode_ = 16;
    pair_offset_ = COLOR_PAIRS > 128 ? 1 : 0;
  } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
    colour_mode_ = 8;
    pair_offset_ = COLOR_PAIRS > 64 ? 1 : 0;
  } else {
    return;
  }
  const int foregrounds = colour_mode_;
  for (int fg = 0; fg < foregrounds; ++fg) {
    for (int bg = 0; bg < 8; ++bg) {
      const int pair = fg * 8 + bg + pair_offset_;
      if (pair == 0) continue;  // pair 0 is the terminal's own default
      ::init_pair(static_cast<short>(pair), curses_colour(fg, colour_mode_ == 16), curses_colour(bg, false));
    }
  }
}

void NcursesTerminal::build_glyphs() {
  const char* codeset = ::nl_langinfo(CODESET);
  const bool utf8 = codeset && std::strcmp(codeset, "UTF-8") == 0;
  for (int b = 0; b < 256; ++b) {
    const char32_t cp = kCp437ToUnicode[b];
    wide_[b] = 0;
    if (cp < 0x80) {
      narrow_[b] = static_cast<unsigned long>(cp);
    } else if ((utf8 && ::wcwidth(static_cast<wchar_t>(cp)) == 1) || (!utf8 && locale_can_show(cp))) {
      wide_[b] = static_cast<wchar_t>(cp);
    } else {
      narrow_[b] = stand_in(static_cast<uint8_t>(b), cp);
    }
  }
}

void NcursesTerminal::draw_cell(int row, int col, const Cell& cell) {
  const int fg = cell.fg & 15;
  const int bg = cell.bg & 7;
  uint8_t glyph = cell.glyph;
  attr_t attr = A_NORMAL;
  short pair = 0;
  if (colour_mode_ == 0) {
    if (fg >= 8) attr |= A_BOLD;
    if (bg == 7) attr |= A_REVERSE;  // the soft-key labels, black on light grey
  } else {
    int f = fg;
    if (colour_mode_ == 8) {
      f = fg & 7;
      if (fg >= 8) attr |= A_BOLD;  // bright = base colour + bold
    }
    int index = f * 8 + bg;
    if (index + pair_offset_ == 0) {
      // No pair left for black on black: show a blank there, and dark grey
      // (black + bold) as dimmed light grey.
      index = 7 * 8;
      if (fg == 0) glyph = ' ';
      attr = (attr & ~A_BOLD) | A_DIM;
    }
    pair = static_cast<short>(index + pair_offset_);
  }
  if (const wchar_t w = wide_[glyph]) {
    const wchar_t text[2] = {w, 0};
    cchar_t cc;
    ::setcchar(&cc, text, attr, pair, nullptr);
    mvadd_wch(row - 1, col - 1, &cc);
  } else {
    mvaddch(row - 1, col - 1, static_cast<chtype>(narrow_[glyph]) | attr | COLOR_PAIR(pair));
  }
}

bool NcursesTerminal::fits() const { return LINES >= kScreenRows && COLS >= kScreenCols; }

void NcursesTerminal::show_notice() {
  attrset(A_NORMAL);
  erase();
  ::curs_set(0);
  const std::string notice[] = {
      "tempbus needs a terminal of 80 x 25 characters",
      "(this one has " + std::to_string(COLS) + " x " + std::to_string(LINES) + ")",
      "please enlarge the window",
  };
  const int top = std::max(0, LINES / 2 - 1);
  for (int i = 0; i < 3 && top + i < LINES; ++i) {
    const int len = static_cast<int>(notice[i].size());
    mvaddnstr(top + i, std::max(0, (COLS - len) / 2), notice[i].c_str(), COLS);
  }
  refresh();
  notice_shown_ = true;
  shown_valid_ = false;
  placed_row_ = placed_col_ = 0;
}

void NcursesTerminal::place_cursor() {
  const int row = std::clamp(cursor_row_, 1, kScreenRows);
  const int col = std::clamp(cursor_col_, 1, kScreenCols);
  move(row - 1, col - 1);
  ::curs_set(1);
  placed_row_ = cursor_row_;
  placed_col_ = cursor_col_;
}

void NcursesTerminal::present(const ScreenCells& cells, int cursor_row, int cursor_col) {
  if (!active_) return;
  model_ = cells;
  have_model_ = true;
  cursor_row_ = cursor_row;
  cursor_col_ = cursor_col;
  if (!fits()) {
    if (!notice_shown_) show_notice();
    return;
  }
  bool changed = false;
  if (!shown_valid_) {
    attrset(A_NORMAL);
    erase();
    for (int r = 1; r <= kScreenRows; ++r) {
      for (int c = 1; c <= kScreenCols; ++c) draw_cell(r, c, model_[r - 1][c - 1]);
    }
    shown_ = model_;
    shown_valid_ = true;
    notice_shown_ = false;
    changed = true;
  } else {
    for (int r = 0; r < kScreenRows; ++r) {
      for (int c = 0; c < kScreenCols; ++c) {
        if (model_[r][c] == shown_[r][c]) continue;
        draw_cell(r + 1, c + 1, model_[r][c]);
        shown_[r][c] = model_[r][c];
        changed = true;
      }
    }
  }
  if (changed || cursor_row_ != placed_row_ || cursor_col_ != placed_col_) {
    place_cursor();
    refresh();
  }
}

void NcursesTerminal::on_resize() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    ::resizeterm(ws.ws_row, ws.ws_col);
  }
  shown_valid_ = false;
  notice_shown_ = false;
  ::clearok(curscr, TRUE);
  if (!fits()) {
    show_notice();
  } else if (have_model_) {
    present(model_, cursor_row_, cursor_col_);
  }
}

void NcursesTerminal::take_unless_hidden(const std::vector<KeyPress>& keys) {
  // Under the too-small notice the operator cannot see what a key would do:
  // a value typed blind would be stored and written. Such keys are dropped;
  // the decoder still consumes them, so no half sequence is left behind.
  if (!fits()) return;
  keys_.insert(keys_.end(), keys.begin(), keys.end());
}

void NcursesTerminal::read_input() {
  for (int i = 0; i < 64; ++i) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    if (p.revents & POLLIN) {
      char buf[512];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n > 0) {
        auto keys = decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        take_unless_hidden(keys);
        last_tick_ = steady_now();
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    }
    // The terminal went away (window closed, connection lost): end as on SIGHUP.
    signals::request_end(SIGHUP);
    throw ProgramExit{128 + SIGHUP};
  }
}

void NcursesTerminal::pump() {
  if (const int sig = signals::terminating_signal()) throw ProgramExit{128 + sig};
  if (!active_) return;
  if (signals::take_resize()) on_resize();
  read_input();
  const double now = steady_now();
  auto keys = decoder_.timeout(now - last_tick_);
  last_tick_ = now;
  take_unless_hidden(keys);
}

std::vector<KeyPress> NcursesTerminal::take_keys() {
  pump();
  return std::exchange(keys_, {});
}

int NcursesTerminal::Keyboard::fd() const { return STDIN_FILENO; }

std::optional<double> NcursesTerminal::input_time_left() {
  const auto left = decoder_.time_left();
  if (!left) return std::nullopt;
  return std::max(0.0, *left - (steady_now() - last_tick_));
}

// The one sleep of the program: keyboard, signals (resize among them), the
// sources' sockets, the line while a reply is awaited, and the deadline, to
// the microsecond, so that a tick wakes on time. Whatever ended it is looked
// at by the console's next step: the keys here, the line by the link, the
// sources by their own calls.
void NcursesTerminal::wait_for_input(double seconds, EventLoop& loop) {
  pump();
  if (!keys_.empty()) return;
  wait_on({}, &loop, seconds);
}

}  // namespace tempbus
