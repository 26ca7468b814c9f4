/*
 * Holds the metrics face's side of the settings: kMetricsFace hands the functions here to the code
 * that handles faces. The settings are a MetricsOptions inside a std::any, kept under kName; an
 * entry there means the endpoint runs, and no entry means it does not. merge settles that entry
 * from the command line and the file, and runs, show and needs_restart read it through
 * metrics_options.
 */
#include "metrics/metrics_face.h"

namespace tempbus {
namespace {

constexpr std::string_view kName = "metrics";

// A section that stands starts the endpoint.
void read_section(SectionReader& r, std::any& into) { r.listen("listen", into.emplace<MetricsOptions>().listen); }

constexpr FaceOption kOptions[] = {
    {"--metrics", "[ADDR:]PORT", "serve /metrics and /healthz over HTTP (ADDR default 127.0.0.1)"},
};

void apply_option(std::any& settings, std::string_view n, const std::string& v) {
  if (n == "--metrics") settings.emplace<MetricsOptions>().listen = option_listen(n, v);
}

bool runs(const FaceSettings& faces) { return metrics_options(faces) != nullptr; }

void merge(FaceSettings& faces, const std::any* section, const std::set<std::string>& given) {
  const bool from_file = !given.contains("--metrics");
  // The command line wins: with --metrics given, the section's address is ignored. Only listen is
  // taken from the section; the other fields stay as they were in `faces` or at their defaults.
  if (section || !from_file) {
    const MetricsOptions* line = metrics_options(faces);
    MetricsOptions o = line ? *line : MetricsOptions{};
    if (from_file) o.listen = std::any_cast<const MetricsOptions&>(*section).listen;
    faces.insert_or_assign(std::string(kName), o);
  } else {
    // Asked for by neither, an entry left over must go, or runs would still say yes.
    if (const auto it = faces.find(kName); it != faces.end()) faces.erase(it);
  }
}

std::string show(const FaceSettings& faces, std::string_view) {
  const MetricsOptions* m = metrics_options(faces);
  return m ? shown_section("[metrics]", toml::table{{"listen", m->listen.text()}}) : std::string();
}

// The endpoint listens from the start; nothing of it changes on a reload.
void needs_restart(const FaceSettings& running, const FaceSettings& next, std::string_view, std::string_view,
                   std::vector<std::string>& changed) {
  restart_on_any_change(metrics_options(running), metrics_options(next), "the metrics endpoint", changed);
}

}  // namespace

const FaceDescriptor kMetricsFace{
    .name = kName,
    .served_as = "metrics",
    .read_section = read_section,
    .options = kOptions,
    .apply_option = apply_option,
    .runs = runs,
    .starts_en = "--metrics [ADDR:]PORT",
    .starts_de = "--metrics [ADRESSE:]PORT",
    .check = nullptr,
    .merge = merge,
    .bus_id = nullptr,
    .show = show,
    .needs_restart = needs_restart,
    .reloaded = nullptr,
};

const MetricsOptions* metrics_options(const FaceSettings& faces) { return face_settings<MetricsOptions>(faces, kName); }

}  // namespace tempbus
