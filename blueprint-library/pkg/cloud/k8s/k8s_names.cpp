/*
 * Validates names before they are placed on kubectl or helm command lines. A failure throws
 * NameError with the name quoted and escaped, followed by the reason.
 */
#include "blueprint-library/pkg/cloud/k8s/k8s_names.h"

#include "platform/gofmt/gofmt.h"

namespace bl::k8s {

namespace {

// %q quotes and escapes the name, so a line feed shows as \n in the message.
[[noreturn]] void Invalid(const std::string& name, const char* why) {
  throw NameError(platform::gofmt::Sprintf("invalid Kubernetes name %q: %s", name, why));
}

// Only lower-case letters and digits count; upper case is rejected.
bool Alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

void CheckName(const std::string& name) {
  // Empty is tested first, so front() and back() below always have a character to read.
  if (name.empty()) Invalid(name, "must not be empty");
  if (name.size() > 253) Invalid(name, "must be no more than 253 characters");
  bool ok = Alnum(name.front()) && Alnum(name.back());
  // Keeps the start/end result and requires every character to be alphanumeric, '-' or '.'.
  for (char c : name) ok = ok && (Alnum(c) || c == '-' || c == '.');
  if (!ok) {
    Invalid(name,
            "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', and "
            "must start and end with an alphanumeric character");
  }
}

void CheckNotOption(const std::string& name) {
  // An empty text passes.
  if (!name.empty() && name.front() == '-') Invalid(name, "must not start with '-'");
}

}  // namespace bl::k8s
