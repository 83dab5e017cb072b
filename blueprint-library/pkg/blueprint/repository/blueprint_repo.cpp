/*
 * Maps a repository type to a provider key, recognizes blueprint definition file names, and fills
 * the CLI version into a location by probing candidate versions through a caller-supplied
 * existence test. The three functions share no state; the provider list and the compiled pattern
 * are function-local statics built once on first use.
 */
#include "blueprint-library/pkg/blueprint/repository/blueprint_repo.h"

#include <regex>

#include "platform/errors/errors.h"
#include "platform/gofmt/gofmt.h"
#include "platform/text/ascii.h"

namespace bl::repository {
namespace {

using platform::text::ReplaceAll;
using platform::text::ToLowerASCII;

// Replaced wherever it occurs, so one location may hold it several times.
constexpr std::string_view VersionPlaceholder = "${CLIVersion}";

}  // namespace

const std::vector<std::string>& Providers() {
  static const std::vector<std::string> keys = {
      ProviderMock,   ProviderLocal, ProviderGitHub, ProviderBitbucket, ProviderBitbucketServer,
      ProviderGitLab, ProviderHttp,  ProviderZip};
  return keys;
}

// Only ASCII letters are lowered, so "GitLab" matches "gitlab". The error quotes the type as
// given, not lowered.
std::string GetRepoProvider(const std::string& repoType) {
  std::string lowered = ToLowerASCII(repoType);
  for (const auto& key : Providers())
    if (key == lowered) return key;
  throw platform::errors::Errorf("%s is not supported as repository provider", repoType);
}

bool CheckIfBlueprintDefinitionFile(std::string_view fileName) {
  // The split counts only when no '/' follows the last dot: "blueprint.d/x" stays whole as the
  // stem and fails. "dir/blueprint.yaml" keeps "dir/blueprint" as its stem, so only bare base
  // names pass.
  std::string_view stem = fileName, ext;
  std::size_t dot = fileName.rfind('.');
  if (dot != std::string_view::npos && fileName.find('/', dot) == std::string_view::npos) {
    stem = fileName.substr(0, dot);
    ext = fileName.substr(dot);
  }
  if (ToLowerASCII(stem) != BlueprintFileName) return false;
  std::string lowerExt = ToLowerASCII(ext);
  for (const auto& candidate : BlueprintFileExtensions)
    if (lowerExt == candidate) return true;
  return false;
}

std::string GetCLIVersionURL(const std::string& location, const std::string& version,
                             const std::function<bool(const std::string&)>& exists) {
  // Without the placeholder, exists is never called.
  if (location.find(VersionPlaceholder) == std::string::npos) return location;
  std::string whole = ReplaceAll(location, VersionPlaceholder, version);
  if (exists(whole)) return whole;

  // The dots of the pattern match any character on purpose: "1-2-3" reads as 1.2.3.
  static const std::regex pattern("^([0-9]+).([0-9]+).([0-9]+)");
  std::smatch m;
  // The pattern is anchored at the start, so "27.1.0-beta.1102" reduces to 27, 1, 0. "1.2" and
  // "abc" fail here after the single whole-version probe.
  if (!std::regex_search(version, m, pattern)) return location;
  // Major stays text, so its digits appear as written. Minor and patch become numbers.
  std::string major = m[1].str();
  long long minor = 0, patch = 0;
  try {
    minor = std::stoll(m[2].str());
    patch = std::stoll(m[3].str());
  } catch (const std::exception&) {
    return location;  // numbers beyond any real version
  }
  // Each lower minor restarts at the version's own patch. For 10.3.2 the order is 10.3.2, 10.3.1,
  // 10.3.0, 10.3, 10.2.2, and so on down to 10.0. The first numbered candidate can equal the whole
  // version and is then probed twice.
  for (long long i = minor; i >= 0; --i) {
    for (long long j = patch; j >= 0; --j) {
      std::string candidate =
          ReplaceAll(location, VersionPlaceholder, platform::gofmt::Sprintf("%s.%d.%d", major, i, j));
      if (exists(candidate)) return candidate;
    }
    std::string candidate = ReplaceAll(location, VersionPlaceholder, platform::gofmt::Sprintf("%s.%d", major, i));
    if (exists(candidate)) return candidate;
  }
  return location;
}

}  // namespace bl::repository
