/*
 * Keeps each upload as two files in one folder: a data file named by the upload's id, and a JSON
 * information file beside it with ".info" added. Create makes both, the bytes are then appended
 * through OpenWriter or Concatenate, and Get puts the state together again from the two. The
 * offset is never stored, because the length of the data file is the offset. Retire turns an
 * information file into a spare, which WriteFileAtomic later uses as its temporary file. The
 * functions at the end decode the metadata header a client sends with an upload.
 */
#include "platform/tus/store.hpp"

#include <array>
#include <cerrno>
#include <system_error>

#include <boost/json.hpp>

#include "platform/crypto/random.hpp"
#include "platform/os/os.hpp"

namespace quenara::platform::tus {

namespace fs = std::filesystem;

namespace {

Error SysError(const std::string& op, const fs::path& p, int err) {
  std::error_code ec(err, std::generic_category());
  return MakeError(op + " " + os::PathToUtf8(p) + ": " + SystemText(ec), ec);
}

// Leaves out the offset, which Get takes from the data file, so appending bytes never requires a
// rewrite of this JSON. An unknown length is written as sizeDeferred true with no "size" key;
// Decode looks for "size" only when that flag is false.
std::string Encode(const UploadInfo& info) {
  boost::json::object o;
  o["id"] = info.id;
  if (info.size) o["size"] = *info.size;
  o["sizeDeferred"] = !info.size.has_value();
  boost::json::object meta;
  for (const auto& [k, v] : info.metadata) meta[k] = v;
  o["metadata"] = std::move(meta);
  o["rawMetadata"] = info.raw_metadata;
  o["isPartial"] = info.is_partial;
  o["isFinal"] = info.is_final;
  boost::json::array parts;
  for (const auto& p : info.partial_uploads) parts.emplace_back(p);
  o["partialUploads"] = std::move(parts);
  return boost::json::serialize(o);
}

// The at, as_ and to_number calls throw on a missing key, a wrong type or a number that does not
// fit, so one catch turns each of these into nullopt. A key added to Encode and read here with at
// would make information files already on disk undecodable.
std::optional<UploadInfo> Decode(std::string_view text) {
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  const auto& o = v.as_object();
  UploadInfo info;
  try {
    info.id = std::string(o.at("id").as_string());
    if (!o.at("sizeDeferred").as_bool()) info.size = o.at("size").to_number<std::int64_t>();
    for (const auto& [k, val] : o.at("metadata").as_object()) info.metadata[std::string(k)] = std::string(val.as_string());
    info.raw_metadata = std::string(o.at("rawMetadata").as_string());
    info.is_partial = o.at("isPartial").as_bool();
    info.is_final = o.at("isFinal").as_bool();
    for (const auto& p : o.at("partialUploads").as_array()) info.partial_uploads.emplace_back(p.as_string());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return info;
}

}  // namespace

// Ids become file names, so the accepted set is exactly what NewUploadID makes: 32 lower-case hex
// digits. No separator or dot can pass, and capitals are refused, so one upload has one spelling.
bool ValidUploadID(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<std::string> NewUploadID() {
  auto bytes = crypto::RandomBytes(16);
  if (!bytes) return bytes.error();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (char b : *bytes) {
    // char may be signed: without the cast, a byte of 0x80 or more could shift to a negative index
    // into kHex. 0xa7 gives "a7".
    auto u = static_cast<unsigned char>(b);
    id.push_back(kHex[u >> 4]);
    id.push_back(kHex[u & 15]);
  }
  return id;
}

// Upload ids are ASCII (ValidUploadID), which every system converts as it is.
fs::path FileStore::DataPath(std::string_view id) const { return dir_ / std::string(id); }
fs::path FileStore::InfoPath(std::string_view id) const { return dir_ / (std::string(id) + ".info"); }

// Writes a file whole: to a temporary name first, then renamed over the
// target, so that a crash never leaves half an information file; with
// `durable`, the file is flushed before the rename and the folder after it.
Status FileStore::WriteFileAtomic(const fs::path& path, const std::string& data, bool durable) {
  // A retired file is written over under its own name rather than a new
  // one made; either name is one that no reader looks for.
  fs::path tmp = path;
  tmp += ".tmp";
  // TakeSpare strikes the name off its list, so no other writer can pick the same file. If a later
  // step fails, the spare is removed and not put back on the list.
  if (auto spare = TakeSpare()) tmp = *spare;
  auto fail = [this, &tmp](Error err) {
    (void)files_->Remove(tmp);
    return err;
  };
  // Closed when it returns: Windows removes no open file.
  if (auto written = files_->WriteOver(tmp, data, durable); !written) return fail(written.error());
  if (auto st = files_->Rename(tmp, path); !st) return fail(st.error());
  if (!durable) return Status{};
  return files_->SyncDir(path.parent_path());
}

Status FileStore::Create(const UploadInfo& info) {
  if (!ValidUploadID(info.id)) return MakeError("invalid upload id");
  auto data = DataPath(info.id);
  // The data file comes first because Get begins with the information file: until that is in
  // place, the upload is reported as not found.
  if (auto out = files_->OpenAppend(data, true); !out) return out.error();
  if (auto st = WriteFileAtomic(InfoPath(info.id), Encode(info), false); !st) {
    (void)files_->Remove(data);
    return st;
  }
  return Status{};
}

FileStore::Lookup FileStore::Get(std::string_view id) const {
  Lookup out;
  if (!ValidUploadID(id)) {
    out.not_found = true;
    return out;
  }
  auto info_path = InfoPath(id);
  auto text = files_->ReadAll(info_path);
  if (!text) {
    if (text.error().code == std::errc::no_such_file_or_directory) out.not_found = true;
    else out.error = text.error();
    return out;
  }
  // Empty information means there is no such upload, while text that does not decode, or that
  // carries another id, is an error.
  if (text->empty()) {
    out.not_found = true;
    return out;
  }
  auto info = Decode(*text);
  if (!info || info->id != id) {
    out.error = MakeError("read " + os::PathToUtf8(info_path) + ": malformed upload information");
    return out;
  }
  auto size = files_->Size(DataPath(id));
  if (!size) {
    if (size.error().code == std::errc::no_such_file_or_directory) out.not_found = true;
    else out.error = size.error();
    return out;
  }
  info->offset = static_cast<std::int64_t>(*size);
  out.info = std::move(info);
  return out;
}

Status FileStore::Save(const UploadInfo& info) {
  if (!ValidUploadID(info.id)) return MakeError("invalid upload id");
  return WriteFileAtomic(InfoPath(info.id), Encode(info), true);
}

Status FileStore::Remove(std::string_view id) {
  if (!ValidUploadID(id)) return MakeError("invalid upload id");
  // Data goes first: if that fails, the information file is still there and Get still finds the
  // upload. Once the data is gone, Get answers not found whatever becomes of the other two files,
  // so their results are ignored.
  if (auto removed = files_->Remove(DataPath(id)); !removed) return removed.error();
  (void)files_->Remove(InfoPath(id));
  (void)files_->Remove(dir_ / (std::string(id) + ".lock"));
  return Status{};
}

// Takes away only the information file and leaves the data file alone. An information file already
// gone counts as success and adds no spare.
Status FileStore::Retire(std::string_view id) {
  // Enough for the completions of a busy moment between two creations.
  constexpr std::size_t kMaxSpares = 256;
  if (!ValidUploadID(id)) return MakeError("invalid upload id");
  std::string name = "spare-" + std::string(id);
  {
    // Held across the rename, so the limit holds between threads and a name is listed only once
    // its file exists.
    std::lock_guard lock(spare_mu_);
    if (spares_.size() < kMaxSpares) {
      if (auto st = files_->Rename(InfoPath(id), dir_ / name); !st) {
        if (st.error().code == std::errc::no_such_file_or_directory) return Status{};
        return st;
      }
      spares_.push_back(std::move(name));
      return Status{};
    }
  }
  if (auto removed = files_->Remove(InfoPath(id)); !removed) return removed.error();
  return Status{};
}

std::optional<fs::path> FileStore::TakeSpare() {
  std::lock_guard lock(spare_mu_);
  if (spares_.empty()) return std::nullopt;
  fs::path path = dir_ / spares_.back();
  spares_.pop_back();
  return path;
}

Result<std::unique_ptr<WritableFile>> FileStore::OpenWriter(std::string_view id, std::int64_t expected_offset) const {
  if (!ValidUploadID(id)) return MakeError("invalid upload id");
  auto path = DataPath(id);
  auto size = files_->Size(path);
  if (!size) return size.error();
  // Appended bytes land at the end of the file, so the caller's offset must be that end. With 80
  // bytes stored and 100 expected, writing would put the data 20 bytes too early.
  if (static_cast<std::int64_t>(*size) != expected_offset) return MakeError("mismatched offset");
  return files_->OpenAppend(path, false);
}

// Create flushes nothing itself; this set names both files it made, and the folder that holds
// their names.
FlushSet FileStore::CompletionFlush(std::string_view id) const {
  return FlushSet{{DataPath(id), InfoPath(id)}, {dir_}};
}

Status FileStore::Concatenate(std::string_view final_id, const std::vector<std::string>& partial_ids) {
  // Offset 0 demands an empty final upload. After a failure part-way the bytes already appended
  // stay, and another call is refused as a mismatched offset.
  auto writer = OpenWriter(final_id, 0);
  if (!writer) return writer.error();
  std::vector<char> buf(256 * 1024);
  for (const auto& part : partial_ids) {
    auto path = DataPath(part);
    auto in = files_->OpenRead(path);
    if (!in) return in.error();
    while (**in) {
      (*in)->read(buf.data(), static_cast<std::streamsize>(buf.size()));
      // A short last read sets the stream's fail state but still delivers bytes, so the count
      // decides: a part of 300 KiB comes as 262144 bytes, then 45056.
      auto n = static_cast<std::size_t>((*in)->gcount());
      if (n == 0) break;
      std::size_t written = 0;
      if (auto st = (*writer)->Append(std::string_view(buf.data(), n), written); !st) return st;
    }
    if ((*in)->bad()) return SysError("read", path, errno);
  }
  return Status{};
}

// Strict: the length must be a multiple of four, padding included. "TWE=" has the values 19, 22, 4
// and one pad, which make 0x4d6100; the pad drops the last byte, leaving "Ma". Empty text decodes
// to an empty string.
std::optional<std::string> DecodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + static_cast<std::size_t>(j)];
      if (c == '=') {
        // Padding only at the very end, in the last one or two places.
        if (i + 4 != text.size() || j < 2) return std::nullopt;
        v[j] = 0;
        ++pad;
      } else {
        if (pad > 0) return std::nullopt;
        v[j] = value(c);
        if (v[j] < 0) return std::nullopt;
      }
    }
    unsigned n = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                 (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

// Skips a pair it cannot read instead of refusing the header: "name YQ==,flag,x !!" gives name "a"
// and an empty flag, and drops x. When a key is repeated, its last readable value stays.
Metadata ParseMetadata(std::string_view header) {
  Metadata out;
  while (!header.empty()) {
    auto comma = header.find(',');
    std::string_view pair = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
    if (pair.empty()) continue;
    auto space = pair.find(' ');
    std::string key(pair.substr(0, space));
    if (space == std::string_view::npos) {
      out[key] = "";
      continue;
    }
    std::string_view encoded = pair.substr(space + 1);
    if (encoded.find(' ') != std::string_view::npos) continue;
    auto decoded = DecodeBase64(encoded);
    if (!decoded) continue;
    out[key] = std::move(*decoded);
  }
  return out;
}

}  // namespace quenara::platform::tus
