# The web page's files built into a layer: every file under web/assets/ and
# the Debian-packaged chart library (libjs-dygraphs) become a table of
# WebAsset (web/assets.h), their bytes taken by the assembler's .incbin so
# that a change of a file rebuilds the table and nothing is converted by hand.
#
#   tempbus_web_assets(<target>)

set(TEMPBUS_CHART_JS /usr/share/javascript/dygraphs/dygraph.min.js CACHE FILEPATH "The chart library served as /dygraph.min.js")
set(TEMPBUS_CHART_CSS /usr/share/javascript/dygraphs/dygraph.min.css CACHE FILEPATH "Its style sheet, served as /dygraph.min.css")

function(tempbus_web_assets target)
  file(GLOB_RECURSE own CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/web/assets ${CMAKE_SOURCE_DIR}/web/assets/*)
  set(paths)
  set(files)
  foreach(f ${own})
    list(APPEND paths "/${f}")
    list(APPEND files "${CMAKE_SOURCE_DIR}/web/assets/${f}")
  endforeach()
  foreach(lib ${TEMPBUS_CHART_JS} ${TEMPBUS_CHART_CSS})
    if(NOT EXISTS ${lib})
      message(FATAL_ERROR "${lib} is missing: install libjs-dygraphs (scripts/install-deps)")
    endif()
    get_filename_component(name ${lib} NAME)
    list(APPEND paths "/${name}")
    list(APPEND files "${lib}")
  endforeach()

  # Sort by path so that the table can be searched by halves.
  set(pairs)
  list(LENGTH paths n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE ${last})
    list(GET paths ${i} p)
    list(GET files ${i} f)
    list(APPEND pairs "${p}|${f}")
  endforeach()
  list(SORT pairs)

  set(out ${CMAKE_BINARY_DIR}/web_assets.cpp)
  set(asm "")
  set(rows "")
  set(i 0)
  foreach(pair ${pairs})
    string(REPLACE "|" ";" pf "${pair}")
    list(GET pf 0 p)
    list(GET pf 1 f)
    get_filename_component(ext ${f} LAST_EXT)
    set(type "application/octet-stream")
    if(ext STREQUAL ".html")
      set(type "text/html; charset=utf-8")
    elseif(ext STREQUAL ".js")
      set(type "text/javascript; charset=utf-8")
    elseif(ext STREQUAL ".css")
      set(type "text/css; charset=utf-8")
    elseif(ext STREQUAL ".json")
      set(type "application/json")
    elseif(ext STREQUAL ".yaml")
      set(type "application/yaml")
    elseif(ext STREQUAL ".svg")
      set(type "image/svg+xml")
    elseif(ext STREQUAL ".png")
      set(type "image/png")
    elseif(ext STREQUAL ".ico")
      set(type "image/x-icon")
    endif()
    string(APPEND asm "    \".balign 16\\n tempbus_asset_${i}: .incbin \\\"${f}\\\"\\n tempbus_asset_${i}_end:\\n\"\n")
    string(APPEND rows "    {\"${p}\", \"${type}\", tempbus_asset_${i}, tempbus_asset_${i}_end},\n")
    string(APPEND decls "extern \"C\" const char tempbus_asset_${i}[], tempbus_asset_${i}_end[];\n")
    math(EXPR i "${i} + 1")
  endforeach()

  file(CONFIGURE OUTPUT ${out}.in CONTENT [=[
// Made by cmake/web_assets.cmake from web/assets/ and the chart library; do not edit.
#include <vector>

#include "web/assets.h"

__asm__(".section .rodata\n"
@asm@    ".previous\n");

@decls@
namespace tempbus {
namespace {

struct Row {
  const char* path;
  const char* type;
  const char* begin;
  const char* end;
};
const Row kRows[] = {
@rows@};

}  // namespace

std::span<const WebAsset> web_assets() {
  static const std::vector<WebAsset> all = [] {
    std::vector<WebAsset> made;
    for (const Row& r : kRows)
      made.push_back({r.path, r.type, std::string_view(r.begin, static_cast<std::size_t>(r.end - r.begin))});
    return made;
  }();
  return all;
}

}  // namespace tempbus
]=] @ONLY)
  file(GENERATE OUTPUT ${out} INPUT ${out}.in)
  target_sources(${target} PRIVATE ${out})
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${files}")
endfunction()
