#pragma once
// The version module of the installation blueprints: versions read from image
// tags and image references, and the module's three attributes.
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/expr/value.h"
#include "platform/semver/semver.h"

namespace version {

// The attribute, lower-cased, with its arguments: "getversionfromtag" (tag) gives
// the version as text, "checkversion" (application, tag) gives true,
// "_showapplicableversions" an empty list. Throws platform::errors::Error
// ("<name> is not a valid Zolt helper module", "<tag> is not a valid version/tag",
// or the argument-count errors).
platform::expr::Value GetPropertyByName(const std::string& name, const std::vector<std::string>& args);

// The version of a tag, or of an image reference's tag (the text after its last
// ":"). Throws platform::errors::Error ("Version tag is missing",
// "Version tag <tag> is not valid: <reason>").
platform::semver::Version GetVersionFromImageTag(const std::string& text);

// The same, dropping a nightly suffix ("-" and two dotted numbers) of an image
// reference's tag. Throws platform::errors::Error ("version tag <text> is not
// valid", "version tag is missing", "version tag <tag> is not valid: <reason>").
platform::semver::Version GetVersionFromImageTagWithNightly(const std::string& text);

}  // namespace version
