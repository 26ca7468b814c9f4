#pragma once
// The web page's files, built into the program: a plant network has no
// internet, so every page, script, style and the chart library are served
// from here and from nowhere else. The table is made at build time from
// web/assets/ and the Debian-packaged chart library (cmake/web_assets.cmake).
#include <span>
#include <string_view>

namespace tempbus {

struct WebAsset {
  std::string_view path;          // as requested: "/index.html", "/app.js", "/dygraph.min.js"
  std::string_view content_type;  // "text/html; charset=utf-8", ...
  std::string_view body;
};

// Every built-in file, in path order.
std::span<const WebAsset> web_assets();
// The file served at `path` ("/" is "/index.html"), or null: nothing outside
// this table is ever served.
const WebAsset* find_web_asset(std::string_view path);

}  // namespace tempbus
