#pragma once
// Uses ring_b, which uses ring_a in turn.
#include "ring_b/b.h"
