#pragma once
// A layer that names "lower" in its USES without including any of it.
inline int upper() { return 1; }
