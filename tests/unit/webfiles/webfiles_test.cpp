/*
 * Checks the web client's files as Files() lists them: the shape and order of the list, that page
 * and scripts together reach every script and style sheet, and that the page holds the expected
 * markup. The page is found by its path through IndexHtml(), and references are picked out of the
 * text with regular expressions, not by parsing HTML or JavaScript. A reference written in another
 * form is therefore not seen.
 */
#include "webfiles/webfiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quenara::webfiles {
namespace {

constexpr std::string_view kIndexPath = "dist/index.html";
constexpr std::string_view kAssetsPrefix = "dist/assets/";

// The length is compared first because the subtraction is unsigned: a shorter `s` would wrap
// around and make substr throw.
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Empty when no file has the page's path; the first test turns that into a failure.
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
  // is_sorted accepts equal neighbours, so duplicates need their own check; in a sorted list they
  // stand side by side.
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
    // The folder is flat: "dist/assets/img/x.png" would leave "img/x.png" here and fail.
    EXPECT_EQ(name.find('/'), std::string_view::npos) << file.path;
    EXPECT_FALSE(file.data.empty()) << file.path;
    if (EndsWith(name, ".js")) ++scripts;
    if (EndsWith(name, ".css")) ++style_sheets;
  }
  EXPECT_FALSE(IndexHtml().empty());
  EXPECT_GE(scripts, 1);
  EXPECT_GE(style_sheets, 1);
}

// The page must load every style sheet and the entry script itself; every
// other script is a chunk that some script it loads imports by its relative
// name ("./AdminPage-x.js"). Nothing else: a file that nothing reaches, or a
// reference to another origin, would break the client on a venue network or
// under the server's CSP.
TEST(WebFiles, IndexAndTheScriptsReachEveryScriptAndStyleSheet) {
  std::map<std::string, std::string_view> scripts;  // "/assets/x.js" -> its text
  std::set<std::string> style_sheets;
  for (const auto& file : Files()) {
    // "dist/assets/x.js" is served as "/assets/x.js".
    std::string served(file.path.substr(std::string_view("dist").size()));
    if (EndsWith(file.path, ".js")) scripts.emplace(served, file.data);
    if (EndsWith(file.path, ".css")) style_sheets.insert(served);
  }

  const std::string html(IndexHtml());
  // The leading \s keeps attributes such as data-src out. The raw string needs its own delimiter
  // because the pattern itself contains )".
  const std::regex reference(R"re(\s(?:src|href)="([^"]*)")re");
  std::set<std::string> referenced;
  std::set<std::string> entries;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), reference);
       it != std::sregex_iterator(); ++it) {
    const std::string target = (*it)[1].str();
    referenced.insert(target);
    if (EndsWith(target, ".js")) entries.insert(target);
  }
  // The entries come from the page itself, so this comparison catches a style sheet left out and
  // any reference that is neither a script nor a known style sheet. A script from elsewhere passes
  // here but fails the count or the lookup below.
  std::set<std::string> expected = style_sheets;
  expected.insert(entries.begin(), entries.end());
  EXPECT_EQ(referenced, expected);
  EXPECT_EQ(entries.size(), 1U);

  // Every chunk, reached from the entry through the scripts' imports.
  const std::regex chunk(R"re(["'`]\./([A-Za-z0-9_-]+\.js)["'`])re");
  std::set<std::string> reached;
  std::vector<std::string> todo(entries.begin(), entries.end());
  while (!todo.empty()) {
    const std::string at = todo.back();
    todo.pop_back();
    // A script already visited is skipped, so chunks that import each other don't loop forever.
    if (!reached.insert(at).second) continue;
    auto script = scripts.find(at);
    // An import that names no listed script ends the test here.
    ASSERT_NE(script, scripts.end()) << at;
    const std::string text(script->second);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), chunk); it != std::sregex_iterator(); ++it) {
      // Imports are relative to the importing script, and all scripts lie in one folder:
      // "./AdminPage-x.js" becomes "/assets/AdminPage-x.js".
      todo.push_back("/assets/" + (*it)[1].str());
    }
  }
  std::set<std::string> all;
  for (const auto& [served, text] : scripts) all.insert(served);
  // A script left over in `all` is one that nothing imports.
  EXPECT_EQ(reached, all);
}

TEST(WebFiles, IndexIsTheClientShell) {
  const std::string_view html = IndexHtml();
  // Fragments are matched as literal text, so attribute order and spacing count. "<script>"
  // matches only a tag without attributes and leaves the module script alone, while "<style" is
  // left open to match with attributes too.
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
