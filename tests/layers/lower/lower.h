/*
 * Supplies a constant through an inline function, which several sources may include.
 */
#pragma once
inline int lower() { return 2; }
