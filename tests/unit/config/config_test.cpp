/*
 * Tests loading the YAML configuration: defaults, null and empty values, environment overrides,
 * password hashing, error texts and the byte figures derived from GiB settings. The fixture clears
 * the environment variables it lists, writes each text to a file in a temporary directory and runs
 * Load on it. Most texts pass through WithHash, which supplies a password hash so that Load
 * succeeds without hashing anything. Tests that need a variable set it after the fixture has saved
 * the old value, and the fixture puts that back at the end.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "platform/crypto/bcrypt.hpp"
#include "unit/support/temp_dir.hpp"

namespace quenara::config {
namespace {

namespace fs = std::filesystem;

// The largest size in bytes that can be expressed; the GiB conversions stop here instead of
// overflowing.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// A hash as an operator would paste it into the file. Load never validates it.
constexpr const char* kFileHash = "$2a$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy";

// Sets a variable, or removes it for nullopt. An empty string leaves an empty variable on POSIX
// but removes it on Windows, so tests that set "" must expect the same result for both.
void SetEnv(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  _putenv_s(name, value ? value->c_str() : "");  // "" removes the variable
#else
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

// Unsets the variables Load reads for the life of a test and restores them
// afterwards, so the developer's own environment cannot leak into results.
class ScopedEnvironment {
 public:
  ScopedEnvironment() {
    for (Saved& s : saved_) {
      // The value is copied into a string before the variable is removed, because the pointer from
      // getenv may not survive a change to the environment.
      if (const char* v = std::getenv(s.name)) s.value = v;
      SetEnv(s.name, std::nullopt);
    }
  }
  ~ScopedEnvironment() {
    for (const Saved& s : saved_) SetEnv(s.name, s.value);
  }
  // A copy would restore the variables a second time, perhaps in the middle of a test.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  // nullopt unsets.
  static void Set(const char* name, const std::optional<std::string>& value) { SetEnv(name, value); }

 private:
  // An empty value means the variable was not set before, so restoring removes it again.
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  // Only the names in this list are cleared and restored. A test that sets another variable would
  // leave it behind for the tests after it.
  Saved saved_[3] = {{"QUENARA_MESSAGE", {}}, {"ADMIN_PASSWORD", {}}, {"PORT", {}}};
};

class ConfigLoadTest : public ::testing::Test {
 protected:
  // Each call overwrites the same file, so a test can load several texts one after another. Binary
  // mode keeps the line ends as given, and the temporary stream is closed before the path is
  // returned.
  fs::path WriteConfig(const std::string& text) {
    const fs::path path = dir_ / "config.yaml";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }

  Result<Config> LoadText(const std::string& text) { return Load(WriteConfig(text)); }

  // For texts that must load. On failure it records the error and returns a default Config, so the
  // calling test goes on; the error is read only when the check fails, as gtest evaluates the
  // streamed part only then.
  Config MustLoad(const std::string& text) {
    auto cfg = LoadText(text);
    EXPECT_TRUE(cfg.ok()) << text << " -> " << cfg.error().message;
    return cfg.ok() ? *cfg : Config{};
  }

  // The leading newline ends a last line that has none, so callers can pass a bare "port: 0".
  static std::string WithHash(const std::string& text) {
    return text + "\nadmin_password_hash: \"" + kFileHash + "\"\n";
  }

  // Declared first, so the variables are gone before a test body runs and come back after the
  // other members are destroyed.
  ScopedEnvironment env_;
  quenara::testing::TempDir tmp_{"quenara-config-test-"};
  // Refers to the path held by tmp_, so it has to be declared after it.
  const fs::path& dir_ = tmp_.path();
};

// True for an empty string too, so callers check the length separately.
bool IsLowerHex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(ConfigLoadTest, FileWithOnlyAdminPasswordGetsEveryDefault) {
  const Config cfg = MustLoad("admin_password: s3cret\n");
  EXPECT_EQ(cfg.Host, "0.0.0.0");
  EXPECT_EQ(cfg.Port, 80);
  EXPECT_FALSE(cfg.TLSEnabled);
  EXPECT_EQ(cfg.TLSPort, 443);
  EXPECT_EQ(cfg.TLSCertPath, "./data/tls/cert.pem");
  EXPECT_EQ(cfg.TLSKeyPath, "./data/tls/key.pem");
  EXPECT_FALSE(cfg.TLSAutoGenerate);
  EXPECT_EQ(cfg.PublicHost, "");
  EXPECT_EQ(cfg.QuenaraMessage, kDefaultQuenaraMessage);
  // The length is pinned next to the constant, so an edit to the default greeting fails here.
  EXPECT_EQ(cfg.QuenaraMessage.size(), 86u);
  EXPECT_EQ(cfg.UploadDir, "./uploads");
  EXPECT_EQ(cfg.DBPath, "./data/quenara.db");
  EXPECT_EQ(cfg.MaxFileSizeGB, 0);
  // 0 is the default here and stays 0 in bytes.
  EXPECT_EQ(cfg.MaxFileSizeBytes(), 0);
  EXPECT_EQ(cfg.MaxConcurrentUploadsPerGuest, 5);
  EXPECT_EQ(cfg.OrphanCleanupDays, 7);
  EXPECT_EQ(cfg.DiskReserveBytes(), 2 * 1'073'741'824LL);
  // A generated secret is 64 hex digits, that is 32 bytes.
  EXPECT_EQ(cfg.SessionSecret.size(), 64u);
  // An explicit 0 keeps no reserve rather than the default.
  EXPECT_EQ(MustLoad("admin_password: s\ndisk_reserve_gb: 0\n").DiskReserveBytes(), 0);
  EXPECT_TRUE(IsLowerHex(cfg.SessionSecret)) << cfg.SessionSecret;

  // bcrypt salts each hash, so the text differs on every load. Only the prefix with version and
  // cost 10, the length of 60 and the check against the password can be tested.
  EXPECT_EQ(cfg.AdminPasswordHash.substr(0, 7), "$2a$10$");
  EXPECT_EQ(cfg.AdminPasswordHash.size(), 60u);
  EXPECT_TRUE(platform::crypto::CheckPassword(cfg.AdminPasswordHash, "s3cret"));
}

TEST_F(ConfigLoadTest, KeepAwakeIsOnUnlessTheFileTurnsItOff) {
  struct Case {
    std::string line;
    bool keep_awake;
  };
  const Case cases[] = {
      {"", true},
      {"keep_awake: true\n", true},
      {"keep_awake: false\n", false},
      {"keep_awake: no\n", false},
      {"keep_awake:\n", true},  // present but empty: the default
      {"keep_awake: ~\n", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MustLoad("admin_password: s\n" + c.line).KeepAwake, c.keep_awake) << c.line;
  }
  // Quotes turn false into a string, which is refused like any other word that is not a boolean; a
  // wrong value never falls back to the default.
  for (const char* bad : {"keep_awake: 'false'\n", "keep_awake: sometimes\n", "keep_awake: [true]\n"}) {
    auto cfg = LoadText(std::string("admin_password: s\n") + bad);
    ASSERT_FALSE(cfg.ok()) << bad;
    EXPECT_TRUE(cfg.error().message.starts_with("parse config: yaml-cpp: ")) << cfg.error().message;
  }
}

// Two loads of the same text must differ, so a generated secret lasts only for one load, while one
// from the file is taken unchanged.
TEST_F(ConfigLoadTest, SessionSecretIsFreshEachLoadUnlessTheFileGivesOne) {
  const Config first = MustLoad(WithHash(""));
  const Config second = MustLoad(WithHash(""));
  EXPECT_NE(first.SessionSecret, second.SessionSecret);

  EXPECT_EQ(MustLoad(WithHash("session_secret: kept as written")).SessionSecret, "kept as written");
}

TEST_F(ConfigLoadTest, EveryKeyReachesItsField) {
  // The host is quoted because a bare [ starts a list in YAML. The unknown key at the end, nested
  // values included, must not make the load fail.
  const Config cfg = MustLoad(
      "host: \"[::]\"\n"
      "port: 8080\n"
      "tls_enabled: true\n"
      "tls_port: 8443\n"
      "tls_cert_path: /etc/q/cert.pem\n"
      "tls_key_path: /etc/q/key.pem\n"
      "tls_auto_generate: true\n"
      "public_host: photos.lan\n"
      "quenara_message: Welcome\n"
      "upload_dir: /srv/up\n"
      "db_path: /srv/q.db\n"
      "admin_password: plain\n"
      "admin_password_hash: given-hash\n"
      "session_secret: s\n"
      "max_file_size_gb: 9223372036854775807\n"
      "max_concurrent_uploads_per_guest: -2\n"
      "orphan_cleanup_days: 30\n"
      "unknown_key: {nested: [1, 2]}\n");
  EXPECT_EQ(cfg.Host, "[::]");
  // Both addresses join the one host with their own port, and the brackets of the IPv6 host are
  // kept.
  EXPECT_EQ(cfg.Addr(), "[::]:8080");
  EXPECT_EQ(cfg.TLSAddr(), "[::]:8443");
  EXPECT_TRUE(cfg.TLSEnabled);
  EXPECT_EQ(cfg.TLSCertPath, "/etc/q/cert.pem");
  EXPECT_EQ(cfg.TLSKeyPath, "/etc/q/key.pem");
  EXPECT_TRUE(cfg.TLSAutoGenerate);
  EXPECT_EQ(cfg.PublicHost, "photos.lan");
  EXPECT_EQ(cfg.QuenaraMessage, "Welcome");
  EXPECT_EQ(cfg.UploadDir, "/srv/up");
  EXPECT_EQ(cfg.GuestsDir(), "/srv/up/guests");
  EXPECT_EQ(cfg.TusDir(), "/srv/up/.tus");
  EXPECT_EQ(cfg.DBPath, "/srv/q.db");
  // A password and a hash may both be given; the password is kept and the hash is used as it
  // stands.
  EXPECT_EQ(cfg.AdminPassword, "plain");
  EXPECT_EQ(cfg.AdminPasswordHash, "given-hash");  // not validated, not replaced
  EXPECT_EQ(cfg.SessionSecret, "s");
  EXPECT_EQ(cfg.MaxFileSizeGB, kInt64Max);
  EXPECT_EQ(cfg.MaxConcurrentUploadsPerGuest, -2);
  EXPECT_EQ(cfg.OrphanCleanupDays, 30);
}

// For fields with a nonzero default, 0 and null mean "not set" and take it, while negative numbers
// pass through unchanged. So port 0 becomes 80 but -1 stays -1.
TEST_F(ConfigLoadTest, IntegerFields) {
  struct Case {
    std::string yaml;
    // A pointer to member, so one table can check different fields.
    std::int64_t Config::*field;
    std::int64_t want;
  };
  const Case cases[] = {
      {"port: 0", &Config::Port, 80},
      {"port: -1", &Config::Port, -1},
      {"port:", &Config::Port, 80},
      {"port: ~", &Config::Port, 80},
      {"port: null", &Config::Port, 80},
      {"tls_port: 0", &Config::TLSPort, 443},
      {"tls_port: -443", &Config::TLSPort, -443},
      {"orphan_cleanup_days: 0", &Config::OrphanCleanupDays, 7},
      {"orphan_cleanup_days: -1", &Config::OrphanCleanupDays, -1},
      {"max_concurrent_uploads_per_guest: 0", &Config::MaxConcurrentUploadsPerGuest, 5},
      {"max_file_size_gb: -3", &Config::MaxFileSizeGB, -3},
      {"max_file_size_gb: -9223372036854775808", &Config::MaxFileSizeGB, std::numeric_limits<std::int64_t>::min()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MustLoad(WithHash(c.yaml)).*(c.field), c.want) << c.yaml;
  }
}

// For these fields an empty string, a null and a key without a value all count as not set.
TEST_F(ConfigLoadTest, EmptyOrNullTextsTakeDefaults) {
  const Config cfg = MustLoad(WithHash(
      "host: \"\"\nupload_dir: ~\ndb_path:\nquenara_message: ''\ntls_cert_path: null\ntls_key_path: \"\""));
  EXPECT_EQ(cfg.Host, "0.0.0.0");
  EXPECT_EQ(cfg.UploadDir, "./uploads");
  EXPECT_EQ(cfg.DBPath, "./data/quenara.db");
  EXPECT_EQ(cfg.QuenaraMessage, kDefaultQuenaraMessage);
  EXPECT_EQ(cfg.TLSCertPath, "./data/tls/cert.pem");
  EXPECT_EQ(cfg.TLSKeyPath, "./data/tls/key.pem");
}

TEST_F(ConfigLoadTest, PortVariableOverridesOnlyWithAPositiveNumber) {
  struct Case {
    std::string file;
    std::optional<std::string> port_env;
    std::int64_t want;
  };
  // Leading blanks and a plus sign are skipped and reading stops at the first non-digit, so "
  // \t+81 tail" gives 81. Zero, negative, missing or overflowing numbers leave the file's port, or
  // its default, in place. An unusable variable does not repair a file's -1 either.
  const Case cases[] = {
      {"port: 9000", "8080", 8080},
      {"port: 9000", "8080abc", 8080},
      {"port: 9000", " \t+81 tail", 81},
      {"port: 9000", "abc", 9000},
      {"port: 9000", "0", 9000},
      {"port: 9000", "-5", 9000},
      {"port: 9000", "+", 9000},
      {"port: 9000", "99999999999999999999", 9000},
      {"port: 9000", "", 9000},
      {"port: 9000", std::nullopt, 9000},
      {"", "-5", 80},
      {"port: -1", "abc", -1},
      {"tls_enabled: true\nport: 0", "8081", 8081},
  };
  for (const Case& c : cases) {
    // The variable must be set before Load runs; nullopt clears what the previous case left.
    ScopedEnvironment::Set("PORT", c.port_env);
    EXPECT_EQ(MustLoad(WithHash(c.file)).Port, c.want) << c.file << " PORT=" << c.port_env.value_or("(unset)");
  }
}

// Order of precedence: a non-empty variable, then the file, then the default.
TEST_F(ConfigLoadTest, MessageVariableReplacesTheGreetingUnlessEmpty) {
  ScopedEnvironment::Set("QUENARA_MESSAGE", "Hello");
  EXPECT_EQ(MustLoad(WithHash("quenara_message: From file")).QuenaraMessage, "Hello");
  EXPECT_EQ(MustLoad(WithHash("")).QuenaraMessage, "Hello");
  ScopedEnvironment::Set("QUENARA_MESSAGE", "");
  EXPECT_EQ(MustLoad(WithHash("quenara_message: From file")).QuenaraMessage, "From file");
}

TEST_F(ConfigLoadTest, AdminPasswordSources) {
  // No password anywhere.
  for (const char* file : {"", "admin_password: \"\"", "# only a comment\n", "---\n"}) {
    auto cfg = LoadText(file);
    ASSERT_FALSE(cfg.ok()) << file;
    // A present but empty password counts as none, and an empty document is no parse error of its
    // own.
    EXPECT_EQ(cfg.error().message, "admin_password or admin_password_hash must be set") << file;
  }

  // ADMIN_PASSWORD replaces the file's password, and suffices with an empty file.
  ScopedEnvironment::Set("ADMIN_PASSWORD", "from-env");
  const Config from_env = MustLoad("admin_password: from-file\n");
  EXPECT_EQ(from_env.AdminPassword, "from-env");
  EXPECT_TRUE(platform::crypto::CheckPassword(from_env.AdminPasswordHash, "from-env"));
  // An empty file is enough once the variable gives a password.
  EXPECT_EQ(MustLoad("").AdminPassword, "from-env");

  // A hash in the file wins: the environment password is never hashed, even
  // one that bcrypt would refuse.
  ScopedEnvironment::Set("ADMIN_PASSWORD", std::string(100, 'x'));
  EXPECT_EQ(MustLoad(WithHash("")).AdminPasswordHash, kFileHash);
}

// bcrypt takes at most 72 bytes. One byte more must fail with an error and not be cut off, whether
// the password comes from the file or from the environment.
TEST_F(ConfigLoadTest, AdminPasswordOf72BytesLoadsAnd73Fails) {
  const std::string p72(72, 'a');
  EXPECT_TRUE(platform::crypto::CheckPassword(MustLoad("admin_password: " + p72).AdminPasswordHash, p72));

  auto too_long = LoadText("admin_password: " + p72 + "b");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message, "hash admin password: bcrypt: password length exceeds 72 bytes");

  ScopedEnvironment::Set("ADMIN_PASSWORD", p72 + "b");
  too_long = LoadText("");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message, "hash admin password: bcrypt: password length exceeds 72 bytes");
}

TEST_F(ConfigLoadTest, ParseErrors) {
  struct Case {
    std::string yaml;
    std::string message;  // empty: only the "parse config: yaml-cpp: " prefix is checked
  };
  // Columns count from 1: "port: " takes six characters, so the bad value starts at column 7.
  // Quoted numbers and booleans are strings and are refused, as are duplicate keys and documents
  // whose top level is not a map.
  const Case cases[] = {
      {"port: eighty", "parse config: yaml-cpp: error at line 1, column 7: bad conversion"},
      {"port: 1.5", ""},
      {"port: \"8080\"", ""},
      {"port: 99999999999999999999", ""},
      {"port: [80]", ""},
      {"tls_enabled: maybe", ""},
      {"tls_enabled: 'true'", ""},
      {"host: [a, b]", ""},
      {"host: {a: b}", ""},
      {"port: 1\nport: 2", ""},
      {"just some text", ""},
      {"- a\n- b", ""},
      {"port: [80", ""},
      {"key: \"unterminated", ""},
  };
  for (const Case& c : cases) {
    auto cfg = LoadText(c.yaml);  // parsing fails before any password check
    ASSERT_FALSE(cfg.ok()) << c.yaml;
    if (c.message.empty()) {
      // None of these texts has a password, so the prefix also proves that the parse error was
      // reported and not the missing password.
      EXPECT_TRUE(cfg.error().message.starts_with("parse config: yaml-cpp: "))
          << c.yaml << " -> " << cfg.error().message;
    } else {
      EXPECT_EQ(cfg.error().message, c.message) << c.yaml;
    }
  }
}

TEST_F(ConfigLoadTest, UnreadableFile) {
  const fs::path missing = dir_ / "missing.yaml";
  auto cfg = Load(missing);
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().message,
            "read config: open " + missing.string() + ": " + "no such file or directory");

  // A directory exists but cannot be read as a file; only the common prefix of the message is
  // checked.
  cfg = Load(dir_);
  ASSERT_FALSE(cfg.ok());
  EXPECT_TRUE(cfg.error().message.starts_with("read config: ")) << cfg.error().message;
}

// One GiB is 2^30 bytes. 8,589,934,591 is 2^33 - 1, whose product 2^63 - 2^30 still fits; one more
// gives 2^63, one past the maximum, and is held at kInt64Max. Negative figures become 0.
TEST(ConfigDerivedTest, GiBFiguresInBytes) {
  struct Case {
    std::int64_t gb;
    std::int64_t bytes;
  };
  const Case cases[] = {
      {2, 2'147'483'648},
      {1, 1'073'741'824},
      {0, 0},
      {-3, 0},
      {8'589'934'591, 8'589'934'591 * 1'073'741'824},
      {8'589'934'592, kInt64Max},  // would overflow: no practical limit
      {kInt64Max, kInt64Max},
  };
  for (const Case& c : cases) {
    Config cfg;
    cfg.MaxFileSizeGB = c.gb;
    EXPECT_EQ(cfg.MaxFileSizeBytes(), c.bytes) << c.gb;
    // The disk reserve reads the same way; 0 keeps none.
    cfg.DiskReserveGB = c.gb;
    EXPECT_EQ(cfg.DiskReserveBytes(), c.bytes) << c.gb;
  }
}

}  // namespace
}  // namespace quenara::config
