/*
 * Maps a keeping state to a string literal, so the view stays valid.
 */
#include "link/journal.h"

namespace tempbus {

std::string_view keeping_name(JournalKeeping::State s) {
  switch (s) {
    case JournalKeeping::State::off: return "off";
    case JournalKeeping::State::kept: return "kept";
    case JournalKeeping::State::failed: return "failed";
  }
  // A value outside the enumerators also reads as "off".
  return "off";
}

}  // namespace tempbus
