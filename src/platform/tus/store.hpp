#pragma once

// The file store of the resumable-upload server: one folder, per upload a
// data file named by the upload id and an information file beside it
// (id + ".info", JSON of our own). All calls block: run them off the I/O
// threads.
//
// The offset of an upload is the size of its data file, never a number
// stored elsewhere: after a crash in the middle of a write the next request
// sees exactly the bytes that reached the file and resumes from there. (The
// running upload server remembers it between requests, as it wrote it.)

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/tus/file_system.hpp"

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
  // Finished and handed on: no longer in the store, only its length is known.
  bool handed_on = false;

  bool Complete() const { return size && offset >= *size; }
};

// True for exactly 32 lower-case hexadecimal digits: the only upload ids the
// store accepts, so no request can name a path outside its folder.
bool ValidUploadID(std::string_view id);

// A fresh id from 16 random bytes.
Result<std::string> NewUploadID();

class FileStore {
 public:
  // `files` defaults to the system's file system.
  explicit FileStore(std::filesystem::path dir, FileSystem* files = nullptr)
      : dir_(std::move(dir)), files_(files != nullptr ? files : &SystemFileSystem()) {}

  const std::filesystem::path& dir() const { return dir_; }
  FileSystem& files() const { return *files_; }
  std::filesystem::path DataPath(std::string_view id) const;
  std::filesystem::path InfoPath(std::string_view id) const;

  // Writes the information file and an empty data file, not flushed: a
  // creation that a power cut takes is unknown afterwards (404), and its
  // client starts again without having been told that any byte arrived.
  Status Create(const UploadInfo& info);
  // The stored information with the offset read from the data file.
  // A missing upload fails with `not_found` set; so does an empty
  // information file, which only a power cut after a creation leaves.
  struct Lookup {
    std::optional<UploadInfo> info;
    bool not_found = false;
    Error error;
  };
  Lookup Get(std::string_view id) const;
  // Rewrites the information file (after the length became known): a new
  // file flushed to the disk, renamed over the old one, the folder flushed.
  Status Save(const UploadInfo& info);
  // Removes the data, information and lock files; absent files are fine.
  Status Remove(std::string_view id);
  // Puts away the information file of an upload that was handed on (its
  // data moved elsewhere): renamed to "spare-" + id for a later creation to
  // write into, up to a few hundred such files, removed beyond. A busy store
  // then neither frees nor allocates a file for every upload, which some
  // file systems make slower the more files were freed in the last
  // seconds. An absent file is fine.
  Status Retire(std::string_view id);

  // Opens the data file for appending; it must hold exactly
  // `expected_offset` bytes. On a write error (a full disk) the bytes written
  // before it stay and count.
  Result<std::unique_ptr<WritableFile>> OpenWriter(std::string_view id, std::int64_t expected_offset) const;

  // What must be on the disk before an upload's last byte is acknowledged:
  // its data, its information file and their entries in the folder.
  FlushSet CompletionFlush(std::string_view id) const;

  // Appends the data of the partial uploads, in order, to the final upload
  // (not flushed: CompletionFlush says what to flush).
  Status Concatenate(std::string_view final_id, const std::vector<std::string>& partial_ids);

 private:
  // With `durable`, on the disk when it returns; without, a power cut may
  // leave no file or an empty one, never half of one.
  Status WriteFileAtomic(const std::filesystem::path& path, const std::string& data, bool durable);
  // A retired information file's path, taken from the spares; none when
  // there is none left.
  std::optional<std::filesystem::path> TakeSpare();

  std::filesystem::path dir_;
  FileSystem* files_;
  std::mutex spare_mu_;
  std::vector<std::string> spares_;  // GUARDED_BY(spare_mu_): file names in dir_
};

// Parses "key base64,key2 base64": pairs with values that are not valid
// base64 are dropped; a key without a value maps to "".
Metadata ParseMetadata(std::string_view header);

// Standard base64 with padding; nullopt when the text is not valid base64.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace quenara::platform::tus
