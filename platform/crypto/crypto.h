#pragma once
// Digests and secure random numbers over OpenSSL's libcrypto.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::crypto {

// MD5 digest of the bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view data);

// Fills buf with n bytes from the secure random source; false when the source fails.
bool RandomBytes(unsigned char* buf, std::size_t n);

// A uniform draw from [0, n) taken from the secure random source; nothing when the
// source fails or n is 0.
std::optional<std::size_t> UniformIndex(std::size_t n);

}  // namespace platform::crypto
