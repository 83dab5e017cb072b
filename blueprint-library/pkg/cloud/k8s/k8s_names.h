#pragma once
// Checks of the names that reach kubectl and helm command lines, so that no
// value from a blueprint, an answers file or a flag can act as an option there.
#include <string>

#include "platform/errors/errors.h"

namespace bl::k8s {

// A name that kubectl or helm must not receive.
class NameError : public platform::errors::Error {
 public:
  using platform::errors::Error::Error;
};

// A DNS-1123 name (namespaces, releases, resources, custom resources): 1 to 253
// characters, lower-case letters, digits, "-" and ".", starting and ending with a
// letter or digit. Throws NameError ("invalid Kubernetes name %q: <why>").
void CheckName(const std::string& name);

// A resource type, or a name read back from a listing: anything but a text that
// starts with "-". Throws NameError ("invalid Kubernetes name %q: must not start with '-'").
void CheckNotOption(const std::string& name);

}  // namespace bl::k8s
