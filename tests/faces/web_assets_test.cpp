/*
 * Looks paths up in the table of built-in web assets, where the root stands for the index page and
 * the other paths must match exactly, so traversal, doubled, trailing or missing slashes and the
 * empty path find nothing.
 */
#include <gtest/gtest.h>

#include "web/assets.h"

namespace tempbus {
namespace {

TEST(WebAssets, ServesOnlyItsOwnFilesWithTheirTypes) {
  const WebAsset* index = find_web_asset("/");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->path, "/index.html");
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  EXPECT_NE(index->body.find("<html"), std::string_view::npos);

  const WebAsset* chart = find_web_asset("/dygraph.min.js");
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(chart->content_type, "text/javascript; charset=utf-8");
  EXPECT_GT(chart->body.size(), 10000u);

  for (const char* outside : {"/../CMakeLists.txt", "/index.html/", "//index.html", "", "/etc/passwd", "index.html"})
    EXPECT_EQ(find_web_asset(outside), nullptr) << outside;
}

}  // namespace
}  // namespace tempbus
