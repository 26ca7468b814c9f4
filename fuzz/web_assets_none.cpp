// The fuzz builds take no built-in files: the page's table is made by the
// program's build (cmake/web_assets.cmake), and no target reads it.
#include "web/assets.h"

namespace tempbus {

std::span<const WebAsset> web_assets() { return {}; }

}  // namespace tempbus
