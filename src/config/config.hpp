#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace quenara::config {

// The greeting guests see when the file sets none ("share the photos and
// videos of the ceremony with us"), sent as is; the web client shows it
// right to left.
inline constexpr std::string_view kDefaultQuenaraMessage =
    "عکس و ویدیوهای مراسم را با ما به اشتراک بگذارید!";

// The server's settings, built once by Load, completed once by ResolvePaths,
// then shared read-only by every task without locks. Field order follows the
// configuration file's documentation; each field's YAML key is its name in
// lower case with underscores (TLSCertPath <- tls_cert_path).
struct Config {
  std::string Host;                    // host; "0.0.0.0"
  std::int64_t Port = 0;               // port; 80. With TLS on: the redirect listener, none when <= 0
  bool TLSEnabled = false;             // tls_enabled
  std::int64_t TLSPort = 0;            // tls_port; 443
  std::string TLSCertPath;             // tls_cert_path; "./data/tls/cert.pem"
  std::string TLSKeyPath;              // tls_key_path; "./data/tls/key.pem"
  bool TLSAutoGenerate = false;        // tls_auto_generate
  std::string PublicHost;              // public_host; empty means none
  std::string QuenaraMessage;          // quenara_message; kDefaultQuenaraMessage
  std::string UploadDir;               // upload_dir; "./uploads"
  std::string DBPath;                  // db_path; "./data/quenara.db"
  std::string AdminPassword;           // admin_password; only hashed at load
  std::string AdminPasswordHash;       // admin_password_hash; bcrypt, computed at load when empty
  std::string SessionSecret;           // session_secret; random at each start when empty
  std::int64_t MaxFileSizeGB = 0;      // max_file_size_gb; <= 0 means no limit
  std::int64_t MaxConcurrentUploadsPerGuest = 0;  // max_concurrent_uploads_per_guest; 5
  std::int64_t OrphanCleanupDays = 0;  // orphan_cleanup_days; 7
  // disk_reserve_gb: GiB of the upload volume that uploads never take, so
  // that the system and the database keep room; 2 when not set, 0 for none.
  std::int64_t DiskReserveGB = 2;
  // keep_awake: keeps the PC from going to sleep while the server runs;
  // true when not set.
  bool KeepAwake = true;

  // "Host:Port", the host as written (an IPv6 host needs its brackets).
  std::string Addr() const;
  // "Host:TLSPort".
  std::string TLSAddr() const;
  // UploadDir + "/guests" and UploadDir + "/.tus": a plain forward slash even
  // on Windows, which accepts mixed separators. Join file names to these with
  // std::filesystem.
  std::string GuestsDir() const;
  std::string TusDir() const;
  // MaxFileSizeGB GiB in bytes, or 0 (no limit) when MaxFileSizeGB <= 0.
  // Saturates at INT64_MAX for absurdly large values rather than overflowing.
  std::int64_t MaxFileSizeBytes() const;
  // DiskReserveGB GiB in bytes; 0 when DiskReserveGB <= 0, saturating.
  std::int64_t DiskReserveBytes() const;
  // The address guests open: PublicHost (or "localhost"), with TLSPort when
  // `tls` else Port. Defined in url.cpp.
  std::string GuestURL(bool tls) const;
  // Anchors UploadDir, DBPath, TLSCertPath and TLSKeyPath at `base` (the
  // executable's folder) when relative, and cleans them. Cannot fail.
  // Defined in paths.cpp.
  void ResolvePaths(const std::filesystem::path& base);
};

// Reads the YAML file at `path`, fills defaults, applies the environment
// overrides QUENARA_MESSAGE, ADMIN_PASSWORD and PORT, and hashes the admin
// password when the file gives no hash. Errors:
//   "read config: ..."        the file cannot be read
//   "parse config: ..."       invalid YAML, or a value of the wrong type
//   "session secret: ..."     the random source failed
//   "hash admin password: ..." bcrypt refused the password (over 72 bytes)
//   "admin_password or admin_password_hash must be set"
// Blocking (file read, bcrypt): for the start-up path only.
Result<Config> Load(const std::filesystem::path& path);

// The step of Load that reads the YAML text into `cfg`: keys the record
// lacks are skipped, an empty document leaves every field as it was. Errors
// carry yaml-cpp's text (without "parse config: "). Internal; declared for
// tests.
Status decode(const std::string& text, Config& cfg);

}  // namespace quenara::config
