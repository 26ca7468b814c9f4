/*
 * Finds a built-in file by binary search, which relies on the table's path order.
 */
#include "web/assets.h"

#include <algorithm>

namespace tempbus {

const WebAsset* find_web_asset(std::string_view path) {
  if (path == "/") path = "/index.html";
  const auto all = web_assets();
  const auto it = std::lower_bound(all.begin(), all.end(), path,
                                   [](const WebAsset& a, std::string_view p) { return a.path < p; });
  // lower_bound may stop at a later path, hence the equality test.
  return it != all.end() && it->path == path ? &*it : nullptr;
}

}  // namespace tempbus
