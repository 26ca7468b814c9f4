#pragma once
// Standard output and standard error as C++ streams, built the first time
// something writes through them. The console writes nothing there while it
// runs, so it builds neither these streams nor the locale every stream
// carries; a job builds them with its first line.
#include <iosfwd>

namespace tempbus {

// Both write through C stdio as the standard streams do, so that their bytes
// and their order are the same whether a line went through a stream or
// through stdio: output keeps stdio's buffering, error is written out at
// every insertion and first flushes output.
std::ostream& standard_output();
std::ostream& standard_error();

}  // namespace tempbus
