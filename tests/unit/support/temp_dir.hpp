#pragma once

// A fresh folder under the system's temp folder, removed with everything in
// it when the object goes away.

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace quenara::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "quenara-test-") {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quenara::testing
