#pragma once

// The file store of the resumable-upload server: one folder, per upload a
// data file named by the upload id and an information file beside it
// (id + ".info", JSON of our own). All calls block: run them off the I/O
// threads.
//
// The offset of an upload is the size of its data file, never a number
// kept elsewhere: after a crash in the middle of a write the next request
// sees exactly the bytes that reached the file and resumes from there.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"

namespace quenara::platform::tus {

using Metadata = std::map<std::string, std::string>;

struct UploadInfo {
  std::string id;
  std::optional<std::int64_t> size;  // nullopt while the length is deferred
  std::int64_t offset = 0;           // bytes in the data file
  Metadata metadata;
  std::string raw_metadata;          // the Upload-Metadata header as received
  bool is_partial = false;
  bool is_final = false;
  std::vector<std::string> partial_uploads;  // ids, for a final upload

  bool Complete() const { return size && offset >= *size; }
};

// True for exactly 32 lower-case hexadecimal digits: the only upload ids the
// store accepts, so no request can name a path outside its folder.
bool ValidUploadID(std::string_view id);

// A fresh id from 16 random bytes.
Result<std::string> NewUploadID();

class FileStore {
 public:
  explicit FileStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path DataPath(std::string_view id) const;
  std::filesystem::path InfoPath(std::string_view id) const;

  // Writes the information file and an empty data file.
  Status Create(const UploadInfo& info);
  // The stored information with the offset read from the data file.
  // A missing upload fails with `not_found` set.
  struct Lookup {
    std::optional<UploadInfo> info;
    bool not_found = false;
    Error error;
  };
  Lookup Get(std::string_view id) const;
  // Rewrites the information file (after the length became known).
  Status Save(const UploadInfo& info);
  // Removes the data, information and lock files; absent files are fine.
  Status Remove(std::string_view id);

  // Appends the given bytes to the data file, which must hold exactly
  // `expected_offset` bytes. Returns how many bytes were written; on a write
  // error (a full disk) the bytes written before it stay and count.
  class Writer {
   public:
    Writer() = default;
    Writer(Writer&&) noexcept;
    Writer& operator=(Writer&&) noexcept;
    ~Writer();
    // Appends `data`; on failure `written` tells how much of it landed.
    Status Append(std::string_view data, std::size_t& written);
    Status Sync();

   private:
    friend class FileStore;
    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
  };
  Result<Writer> OpenWriter(std::string_view id, std::int64_t expected_offset) const;

  // Appends the data of the partial uploads, in order, to the final upload.
  Status Concatenate(std::string_view final_id, const std::vector<std::string>& partial_ids);

 private:
  std::filesystem::path dir_;
};

// Parses "key base64,key2 base64": pairs with values that are not valid
// base64 are dropped; a key without a value maps to "".
Metadata ParseMetadata(std::string_view header);

// Standard base64 with padding; nullopt when the text is not valid base64.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace quenara::platform::tus
