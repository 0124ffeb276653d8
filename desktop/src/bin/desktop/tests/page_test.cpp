#include "desktop/src/bin/desktop/page.h"

#include <string>

#include <gtest/gtest.h>

#include "embedded/desktop_shell.h"

namespace {

// The asset names the page build chose, as index.html refers to them.
std::string asset_path(std::string_view suffix) {
  const std::string_view html = page::find("/index.html")->bytes;
  const auto end = html.find(suffix);
  if (end == std::string_view::npos) return {};
  const auto start = html.rfind("./assets/", end);
  return std::string(html.substr(start + 1, end + suffix.size() - start - 1));
}

TEST(PageFiles, ServeTheBuiltPageWithItsTypes) {
  const auto index = page::find("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
  EXPECT_NE(index->bytes.find("<title>Diva Zarudo</title>"), std::string_view::npos);
  const std::string script = asset_path(".js");
  if (script.empty()) GTEST_SKIP() << "the page was not built (node and esbuild are missing)";
  const std::string style = asset_path(".css");
  const auto js = page::find(script);
  const auto css = page::find(style);
  ASSERT_TRUE(js) << script;
  ASSERT_TRUE(css) << style;
  EXPECT_EQ(js->mime, "text/javascript; charset=utf-8");
  EXPECT_EQ(css->mime, "text/css; charset=utf-8");
  EXPECT_EQ(js->bytes, embedded::desktop_shell::page_script_js());
  EXPECT_EQ(css->bytes, embedded::desktop_shell::page_style_css());
}

TEST(PageFiles, AnswerNothingElse) {
  for (const char* path : {"", "/", "/index.htm", "/INDEX.HTML", "/assets/", "/assets/../index.html",
                           "/assets/x.js", "/page_script.js", "/bridge.js", "/index.html/"}) {
    EXPECT_FALSE(page::find(path)) << path;
  }
}

TEST(AppUri, OnlyTheAppsOwnOrigin) {
  for (const char* uri :
       {"zoreradi://app/index.html", "zoreradi://app/assets/a.js?x#y", "zoreradi://app", "zoreradi://app/"}) {
    EXPECT_TRUE(page::is_app_uri(uri)) << uri;
  }
  for (const char* uri : {"https://example.com/", "zoreradi://apps/index.html", "zoreradi://app.evil/x",
                          "zoreradi://other/index.html", "file:///etc/passwd", "about:blank",
                          "data:text/html,x", "blob:zoreradi://app/1", "ZORERADI://app/index.html", ""}) {
    EXPECT_FALSE(page::is_app_uri(uri)) << uri;
  }
}

TEST(UriList, DecodesLocalFilePaths) {
  const auto paths = page::paths_from_uri_list(
      "# dropped\r\nfile:///home/a/My%20Report.docx\r\nfile:///tmp/%E6%96%87%E4%BB%B6.pdf\r\n"
      "https://example.com/x.pdf\r\nfile://otherhost/share/x.docx\r\nfile://localhost/tmp/b.txt\r\n\r\n");
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/a/My Report.docx", "/tmp/文件.pdf", "/tmp/b.txt"}));
  EXPECT_TRUE(page::paths_from_uri_list("").empty());
}

TEST(BridgeScript, ExposesOnlyTheShim) {
  const std::string_view shim = page::bridge_script();
  EXPECT_NE(shim.find("window.webkit.messageHandlers.zr"), std::string_view::npos);
  EXPECT_NE(shim.find("\"__zr\""), std::string_view::npos);
}

}  // namespace
