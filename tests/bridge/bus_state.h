#pragma once
// The state as start-up leaves it for an English bus of channels 1..`last`.
#include "state/state.h"

namespace tempbus {

inline void set_up_bus(State& st, int last) {
  st.language = Language::en;
  st.last_chan = static_cast<int16_t>(last);
  fill_text_tables(st);
  fill_page_rows(st);
  st.bus_first = 1;
  st.bus_last = static_cast<int16_t>(last);
}

}  // namespace tempbus
