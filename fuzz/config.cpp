// The configuration reader on arbitrary text: never a fault (a text nested
// thousands deep included; fuzz/config.flags lets the inputs grow past the
// size a file may have); a text is either good or has problems, each with a
// message and a place inside the text; a good file is at most 1 MiB and holds
// only channels of the bus, once each, with a scale of a sane size.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <string_view>

#include "check.h"
#include "bridge/mqtt_face.h"
#include "config/config.h"
#include "gateway/face_registry.h"
#include "link/core.h"

using namespace tempbus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  for (bool owner_only : {false, true}) {
    const ConfigRead r = read_config(text, "fuzz.toml", owner_only);
    for (const ConfigProblem& p : r.problems) {
      FUZZ_REQUIRE(!p.message.empty());
      FUZZ_REQUIRE(p.line >= 0 && p.line <= lines);
    }
    if (!r.ok()) continue;
    FUZZ_REQUIRE(size <= kConfigMaxBytes);
    const int last = last_channel_for(r.config.bus.channels.value_or(kMaxChannels));
    std::set<int> seen;
    for (const ChannelConfig& c : r.config.channels) {
      FUZZ_REQUIRE(c.number >= 1 && c.number <= last);
      FUZZ_REQUIRE(seen.insert(c.number).second);
      const double scale = std::fabs(c.settings.scale);
      FUZZ_REQUIRE(scale >= kScaleLeast && scale <= kScaleMost);
    }
    if (const MqttSection* m = mqtt_section(r.config.faces); m && m->password) FUZZ_REQUIRE(owner_only);
    State st;
    st.last_chan = kMaxChannels;
    ChannelSettingsTable settings{};
    apply_channels(r.config, st, settings);
    for (int ch = 1; ch <= kMaxChannels; ++ch) FUZZ_REQUIRE(st.chan_name[static_cast<std::size_t>(ch)].size() == 8);
  }
  return 0;
}
