#pragma once
// The secret texts of one run. Every console line of Info, Verbose, Error and Fatal
// shows them as "*****", wherever in the line they stand: a secret answer quoted in
// an expression error is as dangerous as one printed on purpose.
#include <string>
#include <string_view>

namespace bl::util {

inline constexpr std::string_view SecretMask = "*****";

// Adds a text to mask from now on; an empty text is ignored.
void RegisterSecret(std::string_view text);
// Forgets every registered text (tests, and callers that run several sessions).
void ClearSecrets();
// The text with every registered secret replaced by the mask, longest first.
std::string MaskSecrets(std::string text);

}  // namespace bl::util
