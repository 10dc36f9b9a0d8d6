/*
 * Tests sending part of a file as a response body, with the blocking reads done on a Pool. A file
 * of known bytes is written once, then each case opens it, runs a handler that calls SendFileRange
 * against a recorder, and compares the recorded body with the same slice of the data.
 */
#include "platform/blocking/file_response.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "unit/support/recorder.hpp"
#include "unit/support/temp_dir.hpp"

namespace quenara::platform::blocking {
namespace {

// Without a socket of its own (a TLS connection; here a recorder) the file
// is read in steps, each read beside the write of the one before.
TEST(SendFileRange, ReadsTheRangeInStepsAndCutsOffAFileThatEndsEarly) {
  testing::TempDir dir;
  // Two full steps and a shorter third one, so the last read of the whole file is a partial one.
  std::string data(2 * kFileStep + kFileStep / 2 + 3, '\0');
  // The low byte of i * 7 repeats every 256 bytes; the shifted term makes bytes 8 KiB apart
  // differ, so misplaced blocks show up.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7) ^ (i >> 13));
  // The temporary stream is closed at the end of this statement, so the bytes are written out
  // before any case opens the file.
  std::ofstream(dir.path() / "f", std::ios::binary) << data;
  Pool pool(2);

  struct Case {
    std::uint64_t offset;
    std::uint64_t length;
    bool cut_off;
  };
  // The second range starts one byte before a step boundary of the file and ends one byte past the
  // next. The last two ask for more than the file holds: ten bytes too many, and half a step less
  // three bytes too many.
  const std::vector<Case> cases = {
      {0, data.size(), false},
      {kFileStep - 1, kFileStep + 2, false},
      {data.size() - 1, 1, false},
      {0, data.size() + 10, true},
      {kFileStep, 2 * kFileStep, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    auto opened = os::ReadOnlyFile::Open(dir.path() / "f");
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    auto file = std::make_shared<const os::ReadOnlyFile>(std::move(opened).value());
    http::Handler send = [&](http::Request&, http::ResponseWriter& w) -> net::awaitable<void> {
      co_await SendFileRange(w, 206, pool, file, c.offset, c.length);
    };
    if (c.cut_off) {
      // A file that ends early must abort the handler and not pass for a complete, shorter body.
      EXPECT_THROW(testing::RunHandler(send, testing::MakeRequest("GET", "/")), http::AbortHandler);
      continue;
    }
    auto w = testing::RunHandler(send, testing::MakeRequest("GET", "/"));
    EXPECT_EQ(w.status, 206u);
    EXPECT_TRUE(w.body == data.substr(c.offset, c.length));
  }
}

}  // namespace
}  // namespace quenara::platform::blocking
