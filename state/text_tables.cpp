/*
 * Fills the channel names, state words, parameter labels and page-1 rows of a State from constant
 * tables. The texts depend on language and last_chan, so both must be set before
 * fill_text_tables() runs, and a change of either shows only after another call. The page rows do
 * not depend on the language. Their text_base values index state_text, though, so the order of the
 * words and these bases have to change together.
 */
#include <string_view>

#include "platform/cp437.h"
#include "platform/numbers.h"
#include "state/state.h"

namespace tempbus {
namespace {

// The column is the index into par_label, which is written without a range check, so it must stay
// within 0..80.
struct LabelPair {
  int column;
  std::string_view english;
  std::string_view german;
};

// Characters 1..24 describe the parameter, 25..26 hold its code.
constexpr LabelPair kLabels[] = {
    {1, "channel                 No    "_cp, "Regelkreisnummer        No    "_cp},
    {2, "                              "_cp, "                              "_cp},
    {3, "struct. scan, pro, opt  K0    "_cp, "Strukt. scan, pro, opt  K0    "_cp},
    {4, "struct. controller mode K1    "_cp, "Strukt. Regler mode     K1    "_cp},
    {5, "controller mode         K2    "_cp, "Reglermodus             K2    "_cp},
    {6, "input linearization     K3    "_cp, "Eingang Linearisierung  K3    "_cp},
    {7, "struct. alarm           K4    "_cp, "Strukt.Grenzsignalgeber K4    "_cp},
    {8, "limit comparator        K5    "_cp, "Grenzsignalgeber        K5    "_cp},
    {9, "controller type         K6    "_cp, "Reglertyp               K6    "_cp},
    {10, "struct. input/limits    K7    "_cp, "Strukt. Eingang/Grenzs. K7    "_cp},
    {11, "struct. linear output   K8    "_cp, "struct. Linearausgang   K8    "_cp},
    {12, "struct. controller type K9    "_cp, "struct. Reglertyp       K9    "_cp},
    {13, "controller gain         H0    "_cp, "Reglerverstärkung       H0    "_cp},
    {14, "prop.band I/II          H1    "_cp, "Reglerverst. 1.SP/2.SP  H1    "_cp},
    {15, "deadband/ alarm 3       H2    "_cp, "Totzone/ 3.Grenzwert    H2    "_cp},
    {16, "delay time Tu           H3    "_cp, "Verzugszeit Tu          H3    "_cp},
    {17, "compensation time Tg    H4    "_cp, "Ausgleichszeit Tg       H4    "_cp},
    {18, "setpoint for exchange   H5    "_cp, "Tauschsollwert          H5    "_cp},
    {19, "range factor            H6    "_cp, "Messbereichsfaktor      H6    "_cp},
    {20, "                        H7    "_cp, "                        H7    "_cp},
    {21, "                        H8    "_cp, "                        H8    "_cp},
    {22, "                        H9    "_cp, "                        H9    "_cp},
    {23, "startup limit AFS2      G0    "_cp, "Grenze Anfahr. AFS2     G0    "_cp},
    {24, "                        G1    "_cp, "                        G1    "_cp},
    {25, "output factor           G2    "_cp, "Ausgangsfaktor          G2    "_cp},
    {26, "output                  G3    "_cp, "Stellgrad Hand          G3    "_cp},
    {27, "cycle time              G4    "_cp, "Systemabtastzeit        G4    "_cp},
    {28, "output source           G5    "_cp, "output source           G5    "_cp},
    {29, "                        G6    "_cp, "                        G6    "_cp},
    {30, "                        G7    "_cp, "                        G7    "_cp},
    {31, "setpoint limit high     G8    "_cp, "Sollgrenzwert oben      G8    "_cp},
    {32, "alarm low               L-    "_cp, "Grenzwert unten         L-    "_cp},
    {33, "alarm high              L+    "_cp, "Grenzwert oben          L+    "_cp},
    {34, "setpoint active         W     "_cp, "Sollwert aktiv          W     "_cp},
    {35, "process variable        X     "_cp, "Regelgrösse             X     "_cp},
    {36, "process variable .25 d  E8    "_cp, "Regelgrösse 0.25 digit  E8    "_cp},
    {37, "output                  y     "_cp, "Stellgrad               Y     "_cp},
    {38, "                        E0    "_cp, "                        E0    "_cp},
    {39, "clock                   E2    "_cp, "Uhr                     E2    "_cp},
    {40, "sensor error            E3    "_cp, "Fühlerfehler            E3    "_cp},
    {41, "status outputs          E4    "_cp, "Schaltausgänge          E4    "_cp},
    {42, "                        E5    "_cp, "                        E5    "_cp},
    {43, "                        E7    "_cp, "                        E7    "_cp},
    {79, "status array par%( , )        "_cp, "status feld par%( , )         "_cp},
};

// A word's position is its number: entry i lands in state_text[i + 1]. Inserting a word in the
// middle would shift every group behind it, and the bases in the page rows, kSwitchRows and
// kStatusRows would then point at wrong words.
struct StatePair {
  std::string_view english;
  std::string_view german;
};

// Index 1..25; the groups are addressed as base + coded value.
constexpr StatePair kStateWords[] = {
    {"   on    "_cp, "  ein    "_cp},  // 1
    {"  off    "_cp, "  aus    "_cp},  // 2
    {"   on    "_cp, "  ein    "_cp},  // 3
    {" heat    "_cp, " 2-Punkt "_cp},  // 4
    {" ht/cool "_cp, " 3-Punkt "_cp},  // 5
    {" type L  "_cp, " Typ L   "_cp},  // 6
    {" type J  "_cp, " Typ J   "_cp},  // 7
    {" type K  "_cp, " Typ K   "_cp},  // 8
    {"  ...    "_cp, "  ...    "_cp},  // 9
    {" RTD 4wr "_cp, " Pt100 4d"_cp},  // 10
    {" RTD 2wr "_cp, " Pt100 2d"_cp},  // 11
    {" linear  "_cp, " linear  "_cp},  // 12
    {" lin4-20 "_cp, " lin4-20 "_cp},  // 13
    {" special "_cp, " spezlin "_cp},  // 14
    {" control "_cp, " Regler  "_cp},  // 15
    {"   off   "_cp, "   aus   "_cp},  // 16
    {" measure "_cp, " messen  "_cp},  // 17
    {" normal  "_cp, " normal  "_cp},  // 18
    {" ERROR   "_cp, " FEHLER  "_cp},  // 19
    {" enable  "_cp, " frei    "_cp},  // 20
    {" disable "_cp, " sperren "_cp},  // 21
    {" short   "_cp, " kurz    "_cp},  // 22
    {" long    "_cp, " lang    "_cp},  // 23
    {"  °C     "_cp, "  °C     "_cp},  // 24
    {"  °F     "_cp, "  °F     "_cp},  // 25
};

}  // namespace

// Cutting from the left keeps the number whole and the width at 8: channel 32 gives "  zone  20",
// ten characters, of which "zone  20" remains.
std::string default_channel_name(int ch) { return right("  zone  " + hex_text(ch), 8); }

void fill_text_tables(State& st) {
  const bool english = in_english(st);
  // Names given to channels since the last call are lost here as well, not only the default ones.
  for (auto& name : st.chan_name) name.clear();
  // Channel 0 and the channels above last_chan keep an empty name. The second bound stops a
  // last_chan above 34 from writing past the table.
  for (int i = 1; i <= st.last_chan && i < kChannelRows; ++i) st.chan_name[i] = default_channel_name(i);

  for (auto& word : st.state_text) word.clear();
  // The 25 must match the length of kStateWords: with a shorter table the loop would read past its
  // end, with a longer one the extra words would never be stored. Indexes 0 and 26..28 stay empty.
  for (int i = 0; i < 25; ++i)
    st.state_text[i + 1] = std::string(english ? kStateWords[i].english : kStateWords[i].german);

  // Columns without an entry in kLabels, such as 0 and 44..78, are left with an empty label.
  for (auto& label : st.par_label) label.clear();
  for (const auto& l : kLabels) st.par_label[l.column] = std::string(english ? l.english : l.german);
}

void fill_page_rows(State& st) {
  for (int k = 1; k <= 18; ++k) st.page_rows[k] = PageRow{0, 4095, 1, 0};
  struct Row {
    int k;
    PageRow row;
  };
  constexpr Row kRows[] = {
      {1, {34, 4095, 1, 0}},  {2, {18, 4095, 1, 0}},  {3, {32, 4095, 1, 0}},
      {4, {33, 4095, 1, 0}},  {5, {13, 4095, 1, 0}},  {6, {14, 4095, 1, 0}},
      {7, {15, 4095, 1, 0}},  {8, {16, 4095, 1, 0}},  {9, {17, 4095, 1, 0}},
      {10, {27, 100, 1, 1}},  {12, {5, 2, 15, 0}},    {13, {9, 1, 4, 0}},
      {14, {8, 1, 2, 0}},     {15, {6, 8, 6, 0}},     {17, {79, 99, 1, 0}},
  };
  for (const auto& r : kRows) st.page_rows[r.k] = r.row;
}

}  // namespace tempbus
