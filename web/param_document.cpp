/*
 * Builds a bilingual JSON document for one channel. Labels and words come from two private State
 * objects, one per language, while the values are read from the core's own State. The page lines
 * are split into numbers and structure words, then switches and status bits are added as further
 * groups. A channel whose G4 is 0 or less gets an empty group list, and its settings are not read.
 */
#include "web/param_document.h"

#include "documents/documents.h"
#include "link/channel_report.h"
#include "link/remote_set.h"
#include "platform/cp437.h"
#include "platform/numbers.h"
#include "state/param_pages.h"

namespace tempbus {
namespace {

using nlohmann::json;

// The text tables of both languages, made once: the labels and words are the
// console's own, whatever language it runs in.
struct Tables {
  State de, en;
  // fill_text_tables receives only the State, so the language has to be set before the call.
  Tables() {
    de.language = Language::de;
    en.language = Language::en;
    fill_text_tables(de);
    fill_text_tables(en);
  }
};
const Tables& tables() {
  static const Tables t;
  return t;
}

std::string text(std::string_view cp437) { return std::string(trim_blanks(cp437_to_utf8(cp437))); }
json both(std::string_view de, std::string_view en) { return json{{"en", text(en)}, {"de", text(de)}}; }

// A label's description (characters 1..24) and its code (25..26).
json label_of(int column) {
  const auto& t = tables();
  const std::string& de = t.de.par_label[static_cast<std::size_t>(column)];
  const std::string& en = t.en.par_label[static_cast<std::size_t>(column)];
  return both(std::string_view(de).substr(0, std::min<std::size_t>(24, de.size())),
              std::string_view(en).substr(0, std::min<std::size_t>(24, en.size())));
}
std::string code_of(int column) {
  const std::string& en = tables().en.par_label[static_cast<std::size_t>(column)];
  // The code starts at index 24, so a label of 24 characters or fewer yields an empty code.
  return en.size() > 24 ? text(std::string_view(en).substr(24)) : std::string();
}
json word(int index) { return both(state_word(tables().de, index), state_word(tables().en, index)); }

json group(std::string_view de, std::string_view en) { return json{{"title", both(de, en)}, {"rows", json::array()}}; }

}  // namespace

json param_document(const Core& core, int ch, const std::string& name, const json& time) {
  const State& st = core.st;
  json doc{{"channel", ch}, {"name", name}, {"time", time}, {"groups", json::array()}};
  if (st.par(ch, kColG4) <= 0) return doc;  // G4 above 0 means the parameter set arrived
  const double scale = core.settings.at(static_cast<std::size_t>(ch)).scale;
  // A zero or negative scale falls back to 1.0, so the number is published unscaled.
  const double by = scale > 0 ? scale : 1.0;

  json numbers = group("Zahlen", "numbers");
  json words = group("Strukturwörter", "structure words");
  for (int k = 1; k <= kLineMark; ++k) {
    const PageRow& row = page_row(st, k);
    // Column 0 marks a page line with no parameter behind it.
    if (row.param_col == 0) continue;
    json r{{"code", code_of(row.param_col)}, {"label", label_of(row.param_col)}};
    const int16_t v = st.par(ch, row.param_col);
    if (is_state_line(k)) {
      // A decoded value below the row's minimum has no word and shows as empty text; otherwise it
      // is an offset from text_base, so base 40 and value 2 would pick word 42.
      const int16_t decoded = state_line_value(k, v);
      r["value"] = decoded < row.min_value ? json{{"en", ""}, {"de", ""}} : word(row.text_base + decoded);
      r["writable"] = false;
      words["rows"].push_back(std::move(r));
      continue;
    }
    // The code alone decides what is writable: set_column returns 0 for one that a set does not
    // accept.
    const bool settable = set_column(code_of(row.param_col)) != 0;
    // The value is text in either case, whereas min and max below are stored as scaled_number
    // returns them.
    r["value"] = settable ? scaled_number(v, by).dump() : std::to_string(v);
    if (k <= kLastNumberLine) r["unit"] = k <= 7 ? "%." : "s";
    r["writable"] = settable;
    if (settable) {
      r["min"] = scaled_number(row.min_value, by);
      r["max"] = scaled_number(row.max_value, by);
    }
    numbers["rows"].push_back(std::move(r));
  }

  json switches = group("Schalter", "switches");
  for (int s = 1; s <= kSwitchLines; ++s) {
    const SwitchRow& sw = switch_row(s);
    const bool on = bit(st.par(ch, sw.column), sw.bit);
    const PageWords& l = kSwitchLabels[s - 1];
    json r{{"label", both(l.german.substr(0, std::min<std::size_t>(24, l.german.size())),
                          l.english.substr(0, std::min<std::size_t>(24, l.english.size())))},
           {"value", word(sw.base + (on ? 1 : 0))},
           {"writable", false}};
    const std::string code = text(l.english.size() > 24 ? l.english.substr(24) : std::string_view());
    if (!code.empty()) r["code"] = code;
    switches["rows"].push_back(std::move(r));
  }

  json status = group("Zustand", "status bits");
  status["rows"].push_back(
      {{"code", "X"}, {"label", label_of(kColX)}, {"value", std::to_string(st.par(ch, kColX))}, {"writable", false}});
  constexpr PageWords kStatusLabels[] = {
      {"Ausgang I", "output I"}, {"Ausgang II", "output II"}, {"Alarm min", "alarm low"},
      {"Alarm max", "alarm high"}, {"Fühler", "sensor"},
  };
  // The same index reads kStatusLabels, so both tables must keep one order and kStatusRows must
  // not grow longer.
  for (std::size_t i = 0; i < std::size(kStatusRows); ++i) {
    const StatusRow& sr = kStatusRows[i];
    const bool b = bit(st.par(ch, sr.column), sr.bit);
    status["rows"].push_back({{"code", code_of(sr.column)},
                              {"label", json{{"en", kStatusLabels[i].english}, {"de", kStatusLabels[i].german}}},
                              {"value", word(sr.clear_word + (b ? 1 : 0))},
                              {"writable", false}});
  }
  // The cold-junction bit is read from the module's fourth channel: in a module starting at 5,
  // each channel reports the bit of channel 8. The row is left out when that channel lies beyond
  // kMaxChannels.
  const int fourth = module_first_of(ch) + 3;
  if (fourth <= kMaxChannels) {
    const bool cj = cold_junction_error(st.par(fourth, kColE3));
    status["rows"].push_back({{"code", "E3"},
                              {"label", json{{"en", "cold junction"}, {"de", "Vergleichsstelle"}}},
                              {"value", word(kColdJunctionWord + (cj ? 1 : 0))},
                              {"writable", false}});
  }
  doc["groups"] = json::array({numbers, words, switches, status});
  return doc;
}

}  // namespace tempbus
