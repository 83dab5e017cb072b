/*
 * Reads semantic versions from image tags and image references, and answers the version helper's
 * attribute lookups with them. Both readers pick out a tag and hand it to ReadTag. ReadTag turns a
 * semver parse failure into an Error built from the caller's message, the tag and the parser's
 * reason.
 */
#include "pkg/version/version.h"

#include "platform/gofmt/gofmt.h"
#include "platform/regex/regex.h"
#include "platform/text/ascii.h"

namespace version {

using platform::errors::Error;
using platform::gofmt::Sprintf;

namespace {

platform::semver::Version ReadTag(const std::string& tag, const char* notValid) {
  try {
    return platform::semver::Parse(tag);
  } catch (const platform::semver::Error& e) {
    throw Error(Sprintf(notValid, tag, e.what()));
  }
}

std::string Lower(std::string_view s) { return platform::text::ToLowerASCII(s); }

}  // namespace

platform::semver::Version GetVersionFromImageTag(const std::string& text) {
  const auto colon = text.rfind(':');
  // The text after the last colon is the tag, so "repo:1.2.3" gives "1.2.3". Text without a colon
  // is used whole, and "repo:" gives an empty tag that throws.
  const std::string tag = colon == std::string::npos ? text : text.substr(colon + 1);
  if (tag.empty()) throw Error("Version tag is missing");
  return ReadTag(tag, "Version tag %s is not valid: %s");
}

platform::semver::Version GetVersionFromImageTagWithNightly(const std::string& text) {
  // Captures major.minor with an optional patch right after a colon. A following nightly suffix is
  // matched but left out of the capture, so "img:10.2.0-5.7" gives "10.2.0".
  static const auto pattern = platform::regex::Regexp::Compile(R"(:(\d+\.\d+(?:\.\d+)?)(?:-\d+.\d+)?)");
  std::string tag = text;
  // Text without a colon is parsed whole; the pattern only applies to references.
  if (text.find(':') != std::string::npos) {
    const auto match = pattern.FindStringSubmatch(text);
    if (match.empty()) throw Error(Sprintf("version tag %s is not valid", text));
    tag = match[1];
  }
  if (tag.empty()) throw Error("version tag is missing");
  return ReadTag(tag, "version tag %s is not valid: %s");
}

platform::expr::Value GetPropertyByName(const std::string& name, const std::vector<std::string>& args) {
  // Lower-cased, so "getVersionFromTag" and "checkVersion" in any casing match.
  const std::string module = Lower(name);
  if (module == "getversionfromtag") {
    if (args.size() != 1) throw Error("invalid number of arguments sent in getVersionFromTag");
    try {
      return GetVersionFromImageTag(args[0]).String();
    } catch (const Error&) {
      throw Error(Sprintf("%s is not a valid version/tag", args[0]));
    }
  }
  if (module == "checkversion") {
    if (args.size() != 2) throw Error("invalid number of arguments sent in checkVersion");
    try {
      // Only the tag argument is checked and args[0] is unused. A valid tag gives true; an invalid
      // one throws, so false is never returned.
      GetVersionFromImageTag(args[1]);
    } catch (const Error&) {
      throw Error(Sprintf("%s is not a valid version/tag", args[1]));
    }
    return true;
  }
  if (module == "_showapplicableversions") return platform::expr::Value::TextList({});
  // Any other name throws.
  throw Error(Sprintf("%s is not a valid Zolt helper module", name));
}

}  // namespace version
