#include "webfiles/webfiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <string_view>

namespace quenara::webfiles {
namespace {

constexpr std::string_view kIndexPath = "dist/index.html";
constexpr std::string_view kAssetsPrefix = "dist/assets/";

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string_view IndexHtml() {
  for (const auto& file : Files()) {
    if (file.path == kIndexPath) return file.data;
  }
  return {};
}

TEST(WebFiles, TreeIsIndexPlusFlatAssetsSortedByPath) {
  const auto files = Files();
  ASSERT_FALSE(files.empty());
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
  EXPECT_TRUE(std::adjacent_find(files.begin(), files.end(), [](const auto& a, const auto& b) {
                return a.path == b.path;
              }) == files.end());

  int scripts = 0;
  int style_sheets = 0;
  for (const auto& file : files) {
    if (file.path == kIndexPath) continue;
    ASSERT_TRUE(file.path.starts_with(kAssetsPrefix)) << file.path;
    const std::string_view name = file.path.substr(kAssetsPrefix.size());
    EXPECT_FALSE(name.empty()) << file.path;
    EXPECT_EQ(name.find('/'), std::string_view::npos) << file.path;
    EXPECT_FALSE(file.data.empty()) << file.path;
    if (EndsWith(name, ".js")) ++scripts;
    if (EndsWith(name, ".css")) ++style_sheets;
  }
  EXPECT_FALSE(IndexHtml().empty());
  EXPECT_GE(scripts, 1);
  EXPECT_GE(style_sheets, 1);
}

// The page must load every script and style sheet itself, and nothing else:
// a split-off chunk or a reference to another origin would break the client
// on a venue network or under the server's CSP.
TEST(WebFiles, IndexReferencesExactlyTheScriptsAndStyleSheets) {
  std::set<std::string> expected;
  for (const auto& file : Files()) {
    if (EndsWith(file.path, ".js") || EndsWith(file.path, ".css")) {
      // "dist/assets/x.js" is served as "/assets/x.js".
      expected.insert(std::string(file.path.substr(std::string_view("dist").size())));
    }
  }

  const std::string html(IndexHtml());
  const std::regex reference(R"re(\s(?:src|href)="([^"]*)")re");
  std::set<std::string> referenced;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), reference);
       it != std::sregex_iterator(); ++it) {
    referenced.insert((*it)[1].str());
  }
  EXPECT_EQ(referenced, expected);
}

TEST(WebFiles, IndexIsTheClientShell) {
  const std::string_view html = IndexHtml();
  const struct {
    std::string_view fragment;
    bool present;
  } cases[] = {
      {R"(<html lang="fa">)", true},
      {R"(<meta charset="UTF-8")", true},
      {R"(content="width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no")",
       true},
      {R"(<meta name="theme-color" content="#faf7f2")", true},
      {"<title>\u0622\u067e\u0644\u0648\u062f \u0639\u06a9\u0633 \u0648 "
       "\u0648\u06cc\u062f\u06cc\u0648</title>",
       true},
      {R"(<script type="module" crossorigin src="/assets/)", true},
      {R"(<link rel="stylesheet" crossorigin href="/assets/)", true},
      {R"(<div id="root"></div>)", true},
      // Inline code would be blocked by script-src 'self'.
      {"<script>", false},
      {"<style", false},
      {"dir=", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(html.find(c.fragment) != std::string_view::npos, c.present) << c.fragment;
  }
}

}  // namespace
}  // namespace quenara::webfiles
