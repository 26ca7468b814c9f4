/*
 * Turns the [history] section and the --history option into one HistoryOptions, and hands the
 * gateway the functions that do it. The section is read into a HistorySection whose absent keys
 * stay empty, the option writes straight into HistoryOptions, and merge then joins the two with
 * the defaults. An empty file name stands for no history: runs, show and needs_restart all go by
 * it.
 */
#include "history/history_face.h"

#include <tuple>

namespace tempbus {
namespace {

constexpr std::string_view kName = "history";

void read_section(SectionReader& r, std::any& into) {
  HistorySection& h = into.has_value() ? std::any_cast<HistorySection&>(into) : into.emplace<HistorySection>();
  r.text("file", h.file);
  // An empty name would be taken for no history further on, so a section that gives the key must
  // also give a name.
  if (h.file && h.file->empty()) r.refuse("file", "must name a file");
  r.whole("retention_days", h.retention_days, 1, kRetentionDaysMax);
  r.whole("max_mb", h.max_mb, 1, kMaxMbMax);
  r.number("deadband", h.deadband);
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (h.deadband && !(*h.deadband >= 0 && *h.deadband <= 4095)) r.refuse("deadband", "must be 0..4095");
}

constexpr FaceOption kOptions[] = {
    {"--history", "FILE", "keep every reading, set and alarm in the history store FILE (SQLite)"},
};

void apply_option(std::any& settings, std::string_view, const std::string& value) {
  if (value.empty()) option_mistake("--history needs FILE", "--history braucht DATEI");
  HistoryOptions& h = settings.has_value() ? std::any_cast<HistoryOptions&>(settings) : settings.emplace<HistoryOptions>();
  h.file = value;
}

bool runs(const FaceSettings& faces) { return !history_options(faces).file.empty(); }

// The file of --history, else the section's; its limits from the section,
// else the defaults.
void merge(FaceSettings& faces, const std::any* section, const std::set<std::string>& given) {
  const HistorySection s = section ? std::any_cast<const HistorySection&>(*section) : HistorySection{};
  HistoryOptions& h = history_options(faces);
  const HistoryOptions defaults;
  // The option beats the section for the file alone: --history a.db with retention_days = 30 in
  // the section gives a.db, 30 days and the default 2048 MB.
  if (!given.contains("--history")) h.file = s.file.value_or("");
  h.retention_days = s.retention_days.value_or(defaults.retention_days);
  h.max_mb = s.max_mb.value_or(defaults.max_mb);
  h.deadband = s.deadband.value_or(defaults.deadband);
}

std::string show(const FaceSettings& faces, std::string_view) {
  const HistoryOptions& h = history_options(faces);
  if (h.file.empty()) return {};
  return shown_section("[history]",
                       toml::table{{"file", h.file}, {"retention_days", h.retention_days}, {"max_mb", h.max_mb}}) +
         "deadband = " + float_text(h.deadband) + "\n";
}

// The store stays as it was opened: its file, its limits and its deadband.
void needs_restart(const FaceSettings& running, const FaceSettings& next, std::string_view, std::string_view,
                   std::vector<std::string>& changed) {
  // Without a file the limits count for nothing, so they collapse to one fixed tuple: a new max_mb
  // while history is off asks for no restart.
  const auto kept = [](const HistoryOptions& h) {
    return h.file.empty() ? std::tuple(std::string(), 0, 0, 0.0)
                          : std::tuple(h.file, h.retention_days, h.max_mb, h.deadband);
  };
  if (kept(history_options(running)) != kept(history_options(next))) changed.push_back("the history store");
}

}  // namespace

const FaceDescriptor kHistoryFace{
    .name = kName,
    .read_section = read_section,
    .options = kOptions,
    .apply_option = apply_option,
    .runs = runs,
    .merge = merge,
    .show = show,
    .needs_restart = needs_restart,
    .options_after = "--json",
    .made_first = true,
};

const HistoryOptions& history_options(const FaceSettings& faces) {
  // Static, because the caller gets a reference that must outlive this call.
  static const HistoryOptions none;
  const HistoryOptions* h = face_settings<HistoryOptions>(faces, kName);
  return h ? *h : none;
}

HistoryOptions& history_options(FaceSettings& faces) { return face_settings_made<HistoryOptions>(faces, kName); }

}  // namespace tempbus
