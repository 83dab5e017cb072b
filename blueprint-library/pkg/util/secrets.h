#pragma once
// The secret texts of one run. Every console line of Info, Verbose, Error and Fatal
// shows them as "*****", wherever in the line they stand: a secret answer quoted in
// an expression error is as dangerous as one printed on purpose.
#include <cstddef>
#include <string>
#include <string_view>

namespace bl::util {

inline constexpr std::string_view SecretMask = "*****";

// Texts shorter than this are not masked: a secret of one or two characters would
// turn every occurrence of those letters in every line into the mask, and hides
// nothing worth hiding.
inline constexpr std::size_t MinSecretLength = 4;

// Adds a text to mask from now on; a text shorter than MinSecretLength is ignored.
void RegisterSecret(std::string_view text);
// Forgets every registered text (tests, and callers that run several sessions).
void ClearSecrets();
// The text with every registered secret replaced by the mask, longest first.
std::string MaskSecrets(std::string text);

}  // namespace bl::util
