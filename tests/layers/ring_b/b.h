#pragma once
#include "ring_a/a.h"
