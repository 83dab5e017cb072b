// Masking secrets in the failure text of a call that was handed them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/text/secret.h"

namespace platform::text {

// The failure text of a call that was handed secrets, as it may be printed. A
// library function builds its texts without knowing which of its arguments are
// secret, so the caller that knows masks them in what came back: every
// appearance of a secret's text, and the content of every quoted part ("...",
// '...' or `...`) that shows a piece of a secret: content that is all part of a
// secret, or that shares a run of four bytes or more with one (Go-style escapes
// inside double quotes are read first). Each run of masked bytes becomes one mask.
// This is the one kind of finished text that is searched: only texts of calls
// that were handed a secret, where a word that happens to equal the secret is
// masked too rather than risk showing the secret.
std::string MaskSecretsIn(std::string_view message, std::span<const std::string> secrets);

}  // namespace platform::text
