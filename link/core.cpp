/*
 * Turns the start-up answers into the core's first state: the typed channel count, clamped and
 * rounded up, sets the end of the bus range and the read cursor.
 */
#include "link/core.h"

#include <cmath>

#include "platform/numbers.h"

namespace tempbus {

int16_t last_channel_for(int channels) {
  if (channels < 1) channels = 1;
  if (channels > kMaxChannels) channels = kMaxChannels;
  // Always a whole number of modules of four channels.
  return to_int16(std::floor((channels - 1) * 0.25) * 4 + 4);
}

void set_up_after_startup(Core& core, const StartupAnswers& answers) {
  State& st = core.st;
  st.language = answers.language;
  st.port = answers.port;
  st.last_chan = last_channel_for(answers.channels);
  for (int ch = 0; ch <= kMaxChannels; ++ch) {
    for (int col = 0; col <= 48; ++col) st.par(ch, col) = 0;
    st.par(ch, kColAddress) = static_cast<int16_t>(ch);
  }
  fill_text_tables(st);
  st.bus_first = 1;
  st.bus_last = st.last_chan;
  core.link.read_cursor = st.bus_last;
  fill_page_rows(st);
}

}  // namespace tempbus
