#pragma once
// Replacing a file's whole content so that a reader sees either the old bytes or the
// new ones, never a mix, and a failure leaves the old file as it was.
#include <string>
#include <string_view>

#include <sys/types.h>

namespace bl::util {

// Writes `bytes` to a private temporary file in the target's folder, gives it the
// old file's permissions (or `modeIfNew` when there is no file yet), flushes it to
// disk and renames it over the target. When `path` is a symbolic link the file it
// points to is replaced and the link stays. Throws platform::errors::Error
// ("open <path>: <reason>", ...) naming the target, never the temporary file.
void WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t modeIfNew);

}  // namespace bl::util
