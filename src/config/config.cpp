#include "config/config.hpp"

#include <yaml-cpp/yaml.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <system_error>
#include <variant>

#include "platform/crypto/bcrypt.hpp"
#include "platform/crypto/random.hpp"
#include "platform/os/os.hpp"

namespace quenara::config {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultHost = "0.0.0.0";
constexpr std::int64_t kDefaultPort = 80;
constexpr std::int64_t kDefaultTLSPort = 443;
constexpr std::string_view kDefaultTLSCertPath = "./data/tls/cert.pem";
constexpr std::string_view kDefaultTLSKeyPath = "./data/tls/key.pem";
constexpr std::string_view kDefaultUploadDir = "./uploads";
constexpr std::string_view kDefaultDBPath = "./data/quenara.db";
constexpr std::int64_t kDefaultMaxConcurrentUploadsPerGuest = 5;
constexpr std::int64_t kDefaultOrphanCleanupDays = 7;
constexpr std::size_t kSessionSecretBytes = 32;
constexpr std::int64_t kBytesPerGiB = std::int64_t{1} << 30;

std::string systemMessage(int err) {
  return SystemText(std::error_code(err, std::generic_category()));
}

Result<std::string> readFile(const fs::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return MakeError("open " + platform::os::PathToUtf8(path) + ": " + systemMessage(errno));
  std::string data;
  std::array<char, 64 * 1024> chunk{};
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
    data.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return MakeError("read " + platform::os::PathToUtf8(path) + ": " + systemMessage(errno));
  return data;
}

// One YAML key and the field it fills.
struct Field {
  std::string_view key;
  std::variant<std::string Config::*, std::int64_t Config::*, bool Config::*> member;
};

const std::array<Field, 19> kFields{{
    {"host", &Config::Host},
    {"port", &Config::Port},
    {"tls_enabled", &Config::TLSEnabled},
    {"tls_port", &Config::TLSPort},
    {"tls_cert_path", &Config::TLSCertPath},
    {"tls_key_path", &Config::TLSKeyPath},
    {"tls_auto_generate", &Config::TLSAutoGenerate},
    {"public_host", &Config::PublicHost},
    {"quenara_message", &Config::QuenaraMessage},
    {"upload_dir", &Config::UploadDir},
    {"db_path", &Config::DBPath},
    {"admin_password", &Config::AdminPassword},
    {"admin_password_hash", &Config::AdminPasswordHash},
    {"session_secret", &Config::SessionSecret},
    {"max_file_size_gb", &Config::MaxFileSizeGB},
    {"max_concurrent_uploads_per_guest", &Config::MaxConcurrentUploadsPerGuest},
    {"orphan_cleanup_days", &Config::OrphanCleanupDays},
    {"disk_reserve_gb", &Config::DiskReserveGB},
    {"keep_awake", &Config::KeepAwake},
}};

// yaml-cpp converts any scalar it can, so a quoted "8080" or "true" would pass
// as a number or a flag. A quoted value is text, which is the wrong type there.
void requirePlainScalar(const YAML::Node& value, std::string_view expected_tag) {
  if (!value.IsScalar()) return;  // as<>() reports the bad conversion itself
  if (value.Tag() != "?" && value.Tag() != expected_tag) throw YAML::BadConversion(value.Mark());
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void assign(Config& cfg, const Field& field, const YAML::Node& value) {
  if (value.IsNull()) return;  // "key:", "key: ~" and "key: null" leave the zero value
  std::visit(Overloaded{
                 [&](std::string Config::*m) { cfg.*m = value.as<std::string>(); },
                 [&](std::int64_t Config::*m) {
                   requirePlainScalar(value, "tag:yaml.org,2002:int");
                   cfg.*m = value.as<std::int64_t>();
                 },
                 [&](bool Config::*m) {
                   requirePlainScalar(value, "tag:yaml.org,2002:bool");
                   cfg.*m = value.as<bool>();
                 },
             },
             field.member);
}

}  // namespace

// Fills `cfg` from the YAML text. Keys the record lacks are skipped; an empty
// document leaves every field zero. yaml-cpp reports through exceptions,
// which stop here.
Status decode(const std::string& text, Config& cfg) {
  try {
    const YAML::Node root = YAML::Load(text);
    if (root.IsNull()) return {};
    if (!root.IsMap()) {
      throw YAML::RepresentationException(root.Mark(), "the document must be a mapping of keys to values");
    }
    std::set<std::string_view> seen;
    for (const auto& entry : root) {
      if (!entry.first.IsScalar()) continue;
      const std::string key = entry.first.Scalar();
      for (const Field& field : kFields) {
        if (field.key != key) continue;
        if (!seen.insert(field.key).second) {
          throw YAML::RepresentationException(entry.first.Mark(), "duplicate key \"" + key + "\"");
        }
        assign(cfg, field, entry.second);
        break;
      }
    }
  } catch (const YAML::Exception& e) {
    return MakeError(e.what());
  }
  return {};
}

namespace {

std::string hexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

Status fillDefaults(Config& cfg) {
  if (cfg.Host.empty()) cfg.Host = kDefaultHost;
  if (cfg.Port == 0) cfg.Port = kDefaultPort;
  if (cfg.TLSPort == 0) cfg.TLSPort = kDefaultTLSPort;
  if (cfg.TLSCertPath.empty()) cfg.TLSCertPath = kDefaultTLSCertPath;
  if (cfg.TLSKeyPath.empty()) cfg.TLSKeyPath = kDefaultTLSKeyPath;
  if (cfg.UploadDir.empty()) cfg.UploadDir = kDefaultUploadDir;
  if (cfg.DBPath.empty()) cfg.DBPath = kDefaultDBPath;
  if (cfg.QuenaraMessage.empty()) cfg.QuenaraMessage = kDefaultQuenaraMessage;
  if (cfg.MaxConcurrentUploadsPerGuest == 0) cfg.MaxConcurrentUploadsPerGuest = kDefaultMaxConcurrentUploadsPerGuest;
  if (cfg.OrphanCleanupDays == 0) cfg.OrphanCleanupDays = kDefaultOrphanCleanupDays;
  if (cfg.SessionSecret.empty()) {
    // 256 bits, as hex so that it stays printable text like a configured one.
    auto secret = platform::crypto::RandomBytes(kSessionSecretBytes);
    if (!secret) return Wrap("session secret", std::move(secret).error());
    cfg.SessionSecret = hexLower(*secret);
  }
  return {};
}

// The value of an environment variable, or nothing when it is unset or empty.
std::optional<std::string> envValue(const char* name) {
  auto value = platform::os::GetEnv(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// Reads a decimal integer at the start of `text`: blanks (space, tab) in
// front are skipped, one sign is allowed, and whatever follows the digits is
// ignored ("8080abc" reads 8080). Nothing without a digit or on overflow.
std::optional<std::int64_t> scanInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t first_digit = i;
  // Accumulate as a negative number so that INT64_MIN fits too.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (i == first_digit) return std::nullopt;
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

void applyEnvironment(Config& cfg) {
  if (auto message = envValue("QUENARA_MESSAGE")) cfg.QuenaraMessage = std::move(*message);
  if (auto password = envValue("ADMIN_PASSWORD")) cfg.AdminPassword = std::move(*password);
  if (auto port_text = envValue("PORT")) {
    // Anything that does not read as a positive number is ignored silently.
    if (const auto port = scanInt(*port_text); port && *port > 0) cfg.Port = *port;
  }
}

}  // namespace

std::string Config::Addr() const { return Host + ":" + std::to_string(Port); }

std::string Config::TLSAddr() const { return Host + ":" + std::to_string(TLSPort); }

std::string Config::GuestsDir() const { return UploadDir + "/guests"; }

std::string Config::TusDir() const { return UploadDir + "/.tus"; }

std::int64_t Config::MaxFileSizeBytes() const {
  if (MaxFileSizeGB <= 0) return 0;
  if (MaxFileSizeGB > std::numeric_limits<std::int64_t>::max() / kBytesPerGiB) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return MaxFileSizeGB * kBytesPerGiB;
}

std::int64_t Config::DiskReserveBytes() const {
  if (DiskReserveGB <= 0) return 0;
  if (DiskReserveGB > std::numeric_limits<std::int64_t>::max() / kBytesPerGiB) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return DiskReserveGB * kBytesPerGiB;
}

Result<Config> Load(const std::filesystem::path& path) {
  auto text = readFile(path);
  if (!text) return Wrap("read config", std::move(text).error());

  Config cfg;
  if (auto parsed = decode(*text, cfg); !parsed) return Wrap("parse config", std::move(parsed).error());

  if (auto filled = fillDefaults(cfg); !filled) return std::move(filled).error();

  applyEnvironment(cfg);

  // A hash from the file always wins; the plain password is then unused.
  if (cfg.AdminPasswordHash.empty() && !cfg.AdminPassword.empty()) {
    auto hash = platform::crypto::HashPassword(cfg.AdminPassword, platform::crypto::kBcryptDefaultCost);
    if (!hash) return Wrap("hash admin password", std::move(hash).error());
    cfg.AdminPasswordHash = std::move(*hash);
  }
  if (cfg.AdminPasswordHash.empty()) return MakeError("admin_password or admin_password_hash must be set");

  return cfg;
}

}  // namespace quenara::config
