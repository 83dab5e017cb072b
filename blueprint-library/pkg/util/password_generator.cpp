#include "blueprint-library/pkg/util/password_generator.h"

#include <optional>
#include <string_view>

#include "blueprint-library/pkg/util/status.h"
#include "platform/crypto/crypto.h"

namespace bl::util {

namespace {

constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kAll = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

char Draw(std::string_view from) {
  const std::optional<std::size_t> i = platform::crypto::UniformIndex(from.size());
  if (!i) throw RunEnd("Error generating random password");
  return from[*i];
}

}  // namespace

std::string GeneratePassword(int n) {
  std::string out;
  // The last three characters guarantee a digit, an upper-case and a lower-case
  // letter, so the password passes the usual rules.
  for (int left = n; left > 0; --left) {
    switch (left) {
      case 3: out.push_back(Draw(kDigits)); break;
      case 2: out.push_back(Draw(kUpper)); break;
      case 1: out.push_back(Draw(kLower)); break;
      default: out.push_back(Draw(kAll));
    }
  }
  return out;
}

}  // namespace bl::util
