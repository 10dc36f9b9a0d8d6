// Writes a first configuration file for a local run when none exists: port
// 8080, every other key at its default, and a freshly drawn admin password
// that is stored only as its bcrypt hash and printed once.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/crypto/bcrypt.hpp"
#include "platform/crypto/hmac.hpp"
#include "platform/crypto/random.hpp"


// Exits with 2 on a wrong argument count, 1 when a step reports an error, and 0 both after writing
// the file and when the path already exists, so a repeated run leaves the password in use alone.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <config.yaml>\n", argv[0]);
    return 2;
  }
  std::filesystem::path path = argv[1];
  if (std::filesystem::exists(path)) return 0;

  // 15 bytes are 120 bits, which Base64 turns into exactly 20 characters of 6 bits, with no
  // padding.
  auto random = quenara::platform::crypto::RandomBytes(15);
  if (!random) {
    std::fprintf(stderr, "init config: %s\n", random.error().message.c_str());
    return 1;
  }
  std::string password = quenara::platform::crypto::Base64URL(*random);
  auto hash = quenara::platform::crypto::HashPassword(password);
  if (!hash) {
    std::fprintf(stderr, "init config: %s\n", hash.error().message.c_str());
    return 1;
  }

  // A bare name such as config.yaml has an empty parent path, which cannot be created as a
  // directory, so the current one stands in.
  std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path());
  std::ofstream out(path);
  out << "# Written on the first local run. Relative paths are resolved beside the\n"
         "# executable. Change the password by replacing admin_password_hash, or\n"
         "# remove it and set admin_password (hashed at each start).\n"
         "host: \"0.0.0.0\"\n"
         "port: 8080\n"
         "tls_enabled: false\n"
         "tls_port: 443\n"
         "tls_cert_path: \"./data/tls/cert.pem\"\n"
         "tls_key_path: \"./data/tls/key.pem\"\n"
         "tls_auto_generate: false\n"
         "public_host: \"\"\n"
         "upload_dir: \"./uploads\"\n"
         "db_path: \"./data/quenara.db\"\n"
         "admin_password_hash: \""
      << *hash
      << "\"\n"
         "max_file_size_gb: 0\n"
         "max_concurrent_uploads_per_guest: 5\n"
         "orphan_cleanup_days: 7\n"
         "disk_reserve_gb: 2\n";
  // Closing flushes the buffered text, so the check below also catches a write that fails only
  // then, besides a failed open.
  out.close();
  if (!out) {
    std::fprintf(stderr, "init config: cannot write %s\n", path.string().c_str());
    return 1;
  }
  // Comes last, so that no password is shown for a file that was not written.
  std::printf("Wrote %s\nAdmin password (shown only now): %s\n", path.string().c_str(), password.c_str());
  return 0;
}
