// The bus scan on the screen: a title, then one line that names the channel
// whose result is shown and whether it was read.
#include "files/files.h"
#include "link/link.h"
#include "platform/cp437.h"
#include "platform/numbers.h"
#include "program/program.h"

namespace tempbus {
namespace {

struct ScanTexts {
  std::string_view title;
  std::string_view channel;
  std::string_view read;
  std::string_view failed;
};

constexpr ScanTexts kGerman{
    "          Parameter aller Geräte am Schnittstellen-bus einlesen"_cp,
    "          Regelkreis :"_cp, "     gelesen"_cp, "  fehlerhaft"_cp};
constexpr ScanTexts kEnglish{"          read parameters of all controllers on interface"_cp,
                             "          channel No :"_cp, "   load"_cp, "  fails"_cp};

// Puts a listener in place for its lifetime and the one before back after.
class ListenerSwap {
 public:
  ListenerSwap(Core& core, LinkListener listener) : core_(core), saved_(std::move(core.on_event)) {
    core_.on_event = std::move(listener);
  }
  ListenerSwap(const ListenerSwap&) = delete;
  ListenerSwap& operator=(const ListenerSwap&) = delete;
  ~ListenerSwap() { core_.on_event = std::move(saved_); }

 private:
  Core& core_;
  LinkListener saved_;
};

const ScanTexts& scan_texts(const Program& p) { return in_english(p.core.st) ? kEnglish : kGerman; }

}  // namespace

void bus_scan_screen_start(Program& p) {
  const ScanTexts& texts = scan_texts(p);
  Console& con = p.con;
  con.locate(7, 1);
  con.print_line(texts.title);
  con.print_line();
  con.print(texts.channel);
}

bool bus_scan_screen_step(Program& p, BusScan& scan) {
  const ScanTexts& texts = scan_texts(p);
  Console& con = p.con;
  // The scan's events are drawn only while it steps; between two steps the
  // link's events are the screens' as always.
  ListenerSwap swap(p.core, [&](const LinkEvent& e) {
    if (e.kind == LinkEvent::Kind::scan_asking) {
      con.locate(9, 27);
      con.print_number(e.channel);
      con.locate(9, 31);
    } else if (e.kind == LinkEvent::Kind::scan_result) {
      con.print(e.read ? texts.read : texts.failed);
    } else {
      screen_link_event(p, e);
    }
  });
  bus_scan_step(p.core, scan);
  return scan.done();
}

void bus_scan_screen(Program& p) {
  bus_scan_screen_start(p);
  BusScan scan;
  while (!bus_scan_screen_step(p, scan)) {
  }
}

}  // namespace tempbus
