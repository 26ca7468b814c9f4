#pragma once
// How every writer of parameters stores a value: the parameter view, the
// change box and a set from the plant network all put the value into `par`
// and mark the channel "A"; the poll cycle is the one that writes it.
#include <cstdint>

#include "state/state.h"

namespace tempbus {

inline void store_edit(ParTable& par, int ch, int col, int16_t value) {
  par(ch, col) = value;
  par(ch, kColMark) = kMarkWrite;
}

}  // namespace tempbus
