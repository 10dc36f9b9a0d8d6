/*
 * Checks upload ids, metadata parsing and the file store that keeps an upload on disk. The first
 * two tests run tables of inputs through pure functions. The store tests each work in their own
 * temporary folder, create an upload and read it back with Get, and also touch the files directly,
 * so that they check what is on disk and not only what the store reports. Their steps build on one
 * another: bytes appended early are counted in the later offset, and the spare file left by one
 * creation is consumed by the next.
 */
#include "platform/tus/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "unit/support/temp_dir.hpp"

namespace quenara::platform::tus {
namespace {

TEST(TusUploadID, AcceptsOnlyThirtyTwoLowerCaseHexDigits) {
  struct Case {
    std::string id;
    bool valid;
  };
  // The wrong lengths are 31, 33 and 0 characters. The ids with dots or slashes are exactly 32
  // long, so only the check of the characters can refuse them; an id becomes part of a file name.
  const std::vector<Case> cases = {
      {"0123456789abcdef0123456789abcdef", true},
      {"0123456789ABCDEF0123456789ABCDEF", false},
      {"0123456789abcdef0123456789abcde", false},
      {"0123456789abcdef0123456789abcdef0", false},
      {"../../../../../../../../etc/pass", false},
      {"0123456789abcdef0123456789abcd/f", false},
      {"0123456789abcdef0123456789abcde.", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidUploadID(c.id), c.valid) << c.id;
  auto fresh = NewUploadID();
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(ValidUploadID(*fresh));
}

TEST(TusMetadata, DecodesPairsAndDropsInvalidValues) {
  struct Case {
    std::string header;
    Metadata expected;
  };
  // A pair whose value does not decode is dropped alone and its neighbours stay. A key without a
  // value is kept with an empty one, while a second value after a space drops the pair.
  const std::vector<Case> cases = {
      {"", {}},
      {"filename aW1nLmpwZw==", {{"filename", "img.jpg"}}},
      {"guestToken YWJj,filename ZC5tb3Y=", {{"guestToken", "abc"}, {"filename", "d.mov"}}},
      {"empty,filename YQ==", {{"empty", ""}, {"filename", "a"}}},
      {"bad !!!!,good Zw==", {{"good", "g"}}},
      {"nopad YQ", {}},
      {"abcd YWJjZA==", {{"abcd", "abcd"}}},
      {"two values YQ== Yg==", {}},
      {" spaced YQ== , other Yg==", {{"spaced", "a"}, {"other", "b"}}},
      {"utf8 2Lnaqdiz", {{"utf8", "\xd8\xb9\xda\xa9\xd8\xb3"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseMetadata(c.header), c.expected) << c.header;
  // Padding before data, too much of it, at the front, in the middle, and a lone symbol, whose 6
  // bits make no byte.
  for (std::string bad : {"YQ=a", "Y===", "=YQ=", "YQ==YQ==", "Y"}) EXPECT_FALSE(DecodeBase64(bad).has_value()) << bad;
}

TEST(TusFileStore, OffsetIsWhatTheDataFileHolds) {
  testing::TempDir dir;
  FileStore store(dir.path());
  UploadInfo info;
  info.id = "0123456789abcdef0123456789abcdef";
  info.size = 10;
  info.metadata = {{"filename", "a.jpg"}};
  ASSERT_TRUE(store.Create(info).ok());
  {
    // Closed before the removal below: Windows removes no open file.
    auto w = store.OpenWriter(info.id, 0);
    ASSERT_TRUE(w.ok());
    std::size_t written = 0;
    ASSERT_TRUE((*w)->Append("hello", written).ok());
    EXPECT_EQ(written, 5u);
    EXPECT_FALSE(store.OpenWriter(info.id, 0).ok()) << "a writer at a stale offset is refused";
  }

  // Bytes that reach the file outside any request (a crash after a write)
  // count: the offset is read from the file, not remembered.
  {
    std::ofstream raw(store.DataPath(info.id), std::ios::binary | std::ios::app);
    raw << "!!";
  }
  auto got = store.Get(info.id);
  ASSERT_TRUE(got.info.has_value());
  // 5 bytes from Append and 2 from the raw stream.
  EXPECT_EQ(got.info->offset, 7);
  EXPECT_EQ(got.info->metadata.at("filename"), "a.jpg");

  // A creation is not flushed: a power cut may leave its information file
  // empty, which reads as an upload that never was, not as a fault.
  std::ofstream(store.InfoPath(info.id), std::ios::binary | std::ios::trunc).close();
  auto emptied = store.Get(info.id);
  EXPECT_TRUE(emptied.not_found);
  EXPECT_FALSE(emptied.info.has_value());

  // Removal has to succeed although the information file is empty by now.
  ASSERT_TRUE(store.Remove(info.id).ok());
  EXPECT_TRUE(store.Get(info.id).not_found);
  EXPECT_TRUE(store.Get("../x").not_found);
}

TEST(TusFileStore, ARetiredInformationFileIsWrittenOverWholeByTheNextCreation) {
  testing::TempDir dir;
  FileStore store(dir.path());
  UploadInfo first;
  first.id = "0123456789abcdef0123456789abcdef";
  first.size = 10;
  // A long name, so that stale bytes would outlast a shorter file written over it.
  first.metadata = {{"filename", std::string(300, 'x') + ".jpg"}};
  ASSERT_TRUE(store.Create(first).ok());
  ASSERT_TRUE(store.Retire(first.id).ok());
  EXPECT_FALSE(std::filesystem::exists(store.InfoPath(first.id)));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ("spare-" + first.id)));
  EXPECT_TRUE(store.Retire(first.id).ok()) << "retiring what is gone is no error";

  UploadInfo second;
  second.id = "fedcba9876543210fedcba9876543210";
  second.size = 20;
  second.metadata = {{"filename", "b.jpg"}};
  // The second upload has another id, so a spare is not tied to the upload that left it.
  ASSERT_TRUE(store.Create(second).ok());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ("spare-" + first.id))) << "the spare was used";
  auto got = store.Get(second.id);
  ASSERT_TRUE(got.info.has_value()) << got.error.message;
  EXPECT_EQ(got.info->size, 20);
  EXPECT_EQ(got.info->metadata, (Metadata{{"filename", "b.jpg"}}));
}

}  // namespace
}  // namespace quenara::platform::tus
