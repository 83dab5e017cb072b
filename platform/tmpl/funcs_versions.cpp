// Versions: semver (a record: Major, Minor, Patch, Prerelease, Metadata, Original;
// printed as its text), semverCompare.
#include "platform/semver/semver.h"
#include "platform/tmpl/internal.h"

namespace platform::tmpl::detail {

namespace {

using Args = std::vector<Value>;

Value SemverRecord(const semver::Version& v) {
  Record r;
  // The record carries this type name, and its text is v.String(), so printing it shows the
  // version text while its fields remain reachable.
  r.type = "*semver.Version";
  r.text = v.String();
  r.fields = {{"Major", Value(static_cast<int64_t>(v.major))},
              {"Minor", Value(static_cast<int64_t>(v.minor))},
              {"Patch", Value(static_cast<int64_t>(v.patch))},
              {"Prerelease", Value(v.prerelease)},
              {"Metadata", Value(v.metadata)},
              {"Original", Value(v.original)}};
  return Value(std::move(r));
}

}  // namespace

void AddVersionFunctions(FuncMap& m) {
  // Parse failures from semver::Parse propagate as thrown, without a FuncError wrapper.
  Def(m, "semver", 1, 1, [](Args& a) { return SemverRecord(semver::Parse(Str(a[0]))); });
  Def(m, "semverCompare", 2, 2, [](Args& a) {
    // The constraint comes first and the version second, as in semverCompare ">=1.2" "1.3.0". The
    // result is the bool from Check.
    auto c = semver::Constraints::Parse(Str(a[0]));
    return Value(c.Check(semver::Parse(Str(a[1]))));
  });
}

}  // namespace platform::tmpl::detail
