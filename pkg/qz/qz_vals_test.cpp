#include "pkg/qz/qz_vals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "blueprint-library/pkg/util/status.h"
#include "platform/proc/env.h"
#include "tests/kit/fatal.h"
#include "tests/kit/run.h"

namespace qz {
namespace {

using Map = std::map<std::string, std::string>;

// Sets (or unsets) environment variables for one test and restores them.
class EnvGuard {
 public:
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    platform::proc::ForgetHomeDir();
  }
  void Set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
    platform::proc::ForgetHomeDir();
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class VerboseOn {
 public:
  VerboseOn() { bl::util::VerboseMode = true; }
  ~VerboseOn() { bl::util::VerboseMode = false; }
};

const std::string kNameError =
    " is invalid. It must start with an alphabetical character or an underscore and be followed by zero or "
    "more alphanumerical characters or underscores";

TEST(QzVals, ListHomeQzValsFiles) {
  testkit::TempDir home;
  EnvGuard env;
  env.Set("HOME", home.path().string());
  EXPECT_EQ(std::vector<std::string>{}, ListHomeQzValsFiles());

  home.Write(".nuvemtra/b.qzvals", "");
  home.Write(".nuvemtra/a.qzvals", "");
  home.Write(".nuvemtra/C.QZVALS", "");
  home.Write(".nuvemtra/x.qzvals.txt", "");
  home.Write(".nuvemtra/dir.qzvals/inner.qzvals", "");
  const std::string folder = (home / ".nuvemtra").string();
  EXPECT_EQ((std::vector<std::string>{folder + "/a.qzvals", folder + "/b.qzvals"}), ListHomeQzValsFiles());
}

TEST(QzVals, LayersLaterWins) {
  testkit::TempDir dir;
  auto home = dir.Write("home.qzvals", "v=home\nfromHome=h\nQZ_DEPLOY_URL=http://values\n").string();
  auto project = dir.Write("project.qzvals", "v=project\nfromProject=p\nref=${undefinedAnywhere}\n").string();
  const Map server = {{"QZ_DEPLOY_URL", "http://localhost:4516/"}, {"QZ_DEPLOY_USERNAME", "admin"}};

  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::optional<Map> flags;
    std::string want;
  };
  const Case cases[] = {
      {"files only", std::nullopt, std::nullopt, "project"},
      {"variable beats files", "environment", std::nullopt, "environment"},
      {"--values beats all", "environment", Map{{"v", "flag"}}, "flag"},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.Set("QZ_VALUE_v", c.env);
    env.Set("QZ_VALUE_withEquals", "a=b=c");
    Map got = mergeValues("QZ_VALUE_", c.flags ? &*c.flags : nullptr, {home, project}, server);
    EXPECT_EQ(c.want, got["v"]) << c.name;
    EXPECT_EQ("h", got["fromHome"]) << c.name;
    EXPECT_EQ("p", got["fromProject"]) << c.name;
    EXPECT_EQ("${undefinedAnywhere}", got["ref"]) << c.name;
    EXPECT_EQ("a=b=c", got["withEquals"]) << c.name;
    EXPECT_EQ("http://values", got["QZ_DEPLOY_URL"]) << c.name;
    EXPECT_EQ("admin", got["QZ_DEPLOY_USERNAME"]) << c.name;
  }
}

TEST(QzVals, InvalidNames) {
  testkit::TempDir dir;
  auto dotted = dir.Write("dotted.qzvals", "my.key=1\nz.key=2\n").string();
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::optional<std::string> bareVariable;
    Map flags;
    std::string error;
  };
  const Case cases[] = {
      {"dot in a file key", {dotted}, std::nullopt, {}, "the name of the value my.key" + kNameError},
      {"first in byte order", {dotted}, std::nullopt, {{"9lives", "x"}}, "the name of the value 9lives" + kNameError},
      {"bare prefix variable", {}, "x", {}, "the name of the value " + kNameError},
      {"dash in --values", {}, std::nullopt, {{"a-b", "x"}}, "the name of the value a-b" + kNameError},
      {"non-ASCII letter",
       {},
       std::nullopt,
       {{"\xC3\xA9t\xC3\xA9", "x"}},
       "the name of the value \xC3\xA9t\xC3\xA9" + kNameError},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.Set("QZ_VALUE_", c.bareVariable);
    try {
      mergeValues("QZ_VALUE_", &c.flags, c.files, {{"not.checked", "x"}});
      ADD_FAILURE() << c.name;
    } catch (const platform::errors::Error& e) {
      EXPECT_EQ(c.error, e.what()) << c.name;
    }
  }
  EXPECT_NO_THROW(ValidateValueNames({{"_a1", ""}, {"Z", ""}, {"a_B_9", ""}}));
}

TEST(QzVals, VerboseListingNeverShowsValues) {
  testkit::TempDir dir;
  auto file = dir.Write("v.qzvals", "secret=hunter2\nb=2\n").string();
  EnvGuard env;
  env.Set("QZ_VALUE_a", "1");
  {
    VerboseOn verbose;
    testing::internal::CaptureStdout();
    mergeValues("QZ_VALUE_", nullptr, {file}, {{"QZ_DEPLOY_PASSWORD", "pw"}});
    EXPECT_EQ("Using value file " + file +
                  "\n"
                  "    Values:\n"
                  "        a: *****\n"
                  "        b: *****\n"
                  "        secret: *****\n"
                  "\n",
              testing::internal::GetCapturedStdout());

    testing::internal::CaptureStdout();
    printValues({});
    EXPECT_EQ("    Values:\n        EMPTY\n\n", testing::internal::GetCapturedStdout());
  }
  testing::internal::CaptureStdout();
  mergeValues("QZ_VALUE_", nullptr, {file}, {});
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST(QzValsFatal, FailedLoadEndsWithTheLogLine) {
  testkit::TempDir dir;
  auto good = dir.Write("good.qzvals", "a=1\n").string();
  auto self = dir.Write("self.qzvals", "a=x${a}\n").string();
  auto open = dir.Write("open.qzvals", "b=${never\n").string();
  auto missing = (dir / "missing.qzvals").string();
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{good, self}, "circular reference in the value of \"a\": a -> a"},
      {{open}, "malformed reference in the value of \"b\": \"${\" without a closing \"}\""},
      {{good, missing}, "cannot read \"" + missing + "\": no such file or directory"},
  };
  for (const auto& [files, message] : cases) {
    EXPECT_EQ(message, testkit::LogFatalThrown([&] { mergeValues("QZ_VALUE_", nullptr, files, {}); }));
  }
}

}  // namespace
}  // namespace qz
