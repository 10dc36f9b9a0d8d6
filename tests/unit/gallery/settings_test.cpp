/*
 * Follows the two gallery settings through their three forms: the JSON body that is parsed, the
 * JSON answer that is written, and the rows in the settings table. Parsing is strict and yields
 * nothing unless both settings are present and well formed, whereas reading from the database is
 * lenient and falls back to defaults.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gallery/settings.hpp"
#include "platform/json/writer.hpp"
#include "unit/support/temp_dir.hpp"

namespace quenara::gallery {
namespace {

TEST(SettingsTest, ParsesExactlyTheTwoSettings) {
  struct Case {
    std::string body;
    std::optional<Settings> settings;
  };
  // Keys match whatever their case, but values must match exactly: "ALBUM" is taken and "All" is
  // not. A key given twice is refused even when the spellings differ in case, as is an unknown
  // key; text after the closing brace is ignored.
  const std::vector<Case> cases = {
      {R"({"album":"off","approveFirst":false})", Settings{AlbumMode::kOff, false}},
      {R"({"approveFirst":true,"album":"own"})", Settings{AlbumMode::kOwn, true}},
      {R"({"ALBUM":"all","approvefirst":true} trailing text)", Settings{AlbumMode::kAll, true}},
      {"", std::nullopt},
      {"null", std::nullopt},
      {"[]", std::nullopt},
      {"{}", std::nullopt},
      {R"({"album":"all"})", std::nullopt},
      {R"({"approveFirst":true})", std::nullopt},
      {R"({"album":"All","approveFirst":true})", std::nullopt},
      {R"({"album":" all","approveFirst":true})", std::nullopt},
      {R"({"album":null,"approveFirst":true})", std::nullopt},
      {R"({"album":"all","approveFirst":1})", std::nullopt},
      {R"({"album":"all","approveFirst":"false"})", std::nullopt},
      {R"({"album":"all","approveFirst":true,"extra":null})", std::nullopt},
      {R"({"album":"all","Album":"all","approveFirst":true})", std::nullopt},
      {R"({"album":"all","approveFirst":true,"APPROVEFIRST":true})", std::nullopt},
      {R"({"album":"all","approveFirst":tru)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSettings(c.body), c.settings) << c.body;
}

TEST(SettingsTest, WritesTheAnswerInOrder) {
  EXPECT_EQ(platform::json::Encode(SettingsJSON(Settings{AlbumMode::kOwn, true})),
            "{\"album\":\"own\",\"approveFirst\":true}\n");
  EXPECT_EQ(platform::json::Encode(SettingsJSON(Settings{})), "{\"album\":\"off\",\"approveFirst\":false}\n");
}

TEST(SettingsTest, StoresAndReadsBackWithDefaultsForMissingOrUnknownValues) {
  testing::TempDir dir;
  auto database = db::Database::Open(dir.path() / "q.db");
  ASSERT_TRUE(database.ok()) << database.error().message;
  auto read = [&] {
    auto settings = ReadSettings(**database);
    EXPECT_TRUE(settings.ok()) << settings.error().message;
    // The fallback differs from the defaults, so a failed read cannot pass for them.
    return settings.ok() ? *settings : Settings{AlbumMode::kAll, true};
  };
  EXPECT_EQ(read(), Settings{});
  // The second round changes both fields, which shows that writing replaces stored values.
  for (const Settings& s : {Settings{AlbumMode::kAll, true}, Settings{AlbumMode::kOwn, false}}) {
    ASSERT_TRUE(WriteSettings(**database, s).ok());
    EXPECT_EQ(read(), s);
  }
  auto conn = (*database)->Acquire();
  ASSERT_TRUE(conn.ok());
  // These updates find their rows because WriteSettings has stored both above. Neither 'everyone'
  // nor 'yes' is a known value, so the result is off and false.
  ASSERT_TRUE(conn->Exec("UPDATE settings SET value = 'everyone' WHERE name = 'album';"
                         "UPDATE settings SET value = 'yes' WHERE name = 'approve_first'")
                  .ok());
  EXPECT_EQ(read(), Settings{});
}

}  // namespace
}  // namespace quenara::gallery
