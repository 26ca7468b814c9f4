#pragma once
// The sources of the program's loop and their registry: platform/event_loop.h.
#include "platform/event_loop.h"
