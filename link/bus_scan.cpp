#include "link/exchange.h"
#include "link/link.h"
#include "platform/cp437.h"
#include "shell/program.h"

namespace tempbus {
namespace {

inline constexpr int kScanChannels = 32;  // the scan covers every address, whatever bus_last is
inline constexpr int kScanPasses = 3;
inline constexpr double kFirstWait = 0.5;
inline constexpr double kStepWait = 0.4;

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

}  // namespace

void bus_scan(Program& p) {
  State& st = p.st;
  LinkState& link = p.link;
  const ScanTexts& texts = st.english == 1 ? kEnglish : kGerman;

  p.con.locate(7, 1);
  p.con.print_line(texts.title);
  p.con.print_line();
  p.con.print(texts.channel);

  link.reply_text.clear();
  link.current_channel = 1;
  int shown = 1;
  request_parameters(p);
  p.con.wait(kFirstWait);

  for (int pass = 0; pass < kScanPasses; ++pass) {
    for (int ch = 1; ch <= kScanChannels; ++ch) {
      p.con.locate(9, 27);
      p.con.print_number(shown);
      p.con.locate(9, 31);
      if (st.par(ch, kColMark) != kMarkRead) {
        link.reply_text.clear();
        link.current_channel = static_cast<int16_t>(ch);
        request_parameters(p);
        p.con.wait(kStepWait);
      }
      // The reply to a request is validated one request later, so the line
      // trails the channel being asked.
      p.con.print(st.par(shown, kColMark) == kMarkRead ? texts.read : texts.failed);
      shown = link.current_channel;
    }
  }
}

}  // namespace tempbus
