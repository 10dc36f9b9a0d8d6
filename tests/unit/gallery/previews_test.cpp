/*
 * Checks which bytes count as a preview image and how previews are kept as files beside the
 * database. The type is told from the leading bytes alone, and Load reports it anew for what was
 * saved last. Load separates failure from absence: its outer result says whether the call worked,
 * the optional inside whether there is a preview.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gallery/previews.hpp"
#include "unit/support/temp_dir.hpp"

namespace quenara::gallery {
namespace {

const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(100, 'j');
// The length is passed because the header holds zero bytes, at which a string made from the bare
// literal would end: 4 + 4 + 8 = 16.
const std::string kWebp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + std::string(100, 'w');

TEST(PreviewTypeTest, TakesJpegAndWebpOnly) {
  struct Case {
    std::string bytes;
    std::optional<std::string> type;
  };
  // The WAVE case shares its first eight bytes with kWebp, so RIFF alone is not enough; the tag
  // after the size decides.
  const std::vector<Case> cases = {
      {kJpeg, "image/jpeg"},
      {kWebp, "image/webp"},
      {std::string("\x89PNG\r\n\x1a\n", 8) + std::string(20, 0), std::nullopt},
      {"GIF89a......", std::nullopt},
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", std::nullopt},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PreviewType(c.bytes), c.type) << c.bytes.substr(0, 8);
}

class PreviewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto database = db::Database::Open(dir_.path() / "q.db");
    ASSERT_TRUE(database.ok()) << database.error().message;
    db_ = *database;
  }

  testing::TempDir dir_;
  std::shared_ptr<db::Database> db_;
};

TEST_F(PreviewsTest, SavesReplacesAndLoadsWithTheTypeOfTheBytes) {
  Previews previews(db_, PreviewsDir(dir_.path().string()));
  auto none = previews.Load("0f8e2a6c-1");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(previews.Save("0f8e2a6c-1", kJpeg).ok());
  auto first = previews.Load("0f8e2a6c-1");
  ASSERT_TRUE(first.ok() && first->has_value());
  EXPECT_EQ((*first)->mime, "image/jpeg");
  EXPECT_EQ((*first)->bytes, kJpeg);

  // Saving again under the same id replaces both bytes and type, here from JPEG to WebP.
  ASSERT_TRUE(previews.Save("0f8e2a6c-1", kWebp).ok());
  auto second = previews.Load("0f8e2a6c-1");
  ASSERT_TRUE(second.ok() && second->has_value());
  EXPECT_EQ((*second)->mime, "image/webp");
  EXPECT_EQ((*second)->bytes, kWebp);

  // One file per upload; no temporary left behind.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path() / ".previews")) {
    files.push_back(e.path().filename().string());
  }
  EXPECT_EQ(files, (std::vector<std::string>{"0f8e2a6c-1"}));

  // A preview whose file went missing is no preview.
  std::filesystem::remove(dir_.path() / ".previews" / "0f8e2a6c-1");
  auto gone = previews.Load("0f8e2a6c-1");
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->has_value());
}

TEST_F(PreviewsTest, NamesNoFileOutsideItsFolder) {
  Previews previews(db_, PreviewsDir(dir_.path().string()));
  // "../q.db" would lead from .previews to the database file itself. For such ids Save fails,
  // while Load succeeds and finds nothing.
  for (const char* id : {"../q.db", "a/b", "", "..", "a\\b"}) {
    EXPECT_FALSE(previews.Save(id, kJpeg).ok()) << id;
    auto loaded = previews.Load(id);
    ASSERT_TRUE(loaded.ok()) << id;
    EXPECT_FALSE(loaded->has_value()) << id;
  }
}

}  // namespace
}  // namespace quenara::gallery
