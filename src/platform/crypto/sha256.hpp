#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quenara::platform::crypto {

// SHA-256 over text given piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The 32 raw bytes of the digest; the object is spent afterwards.
  std::string Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lower-case hexadecimal of `bytes`.
std::string Hex(std::string_view bytes);

}  // namespace quenara::platform::crypto
