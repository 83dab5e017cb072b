/*
 * Tests the registry's precedence between sources, the text form of scalars, the lower-casing of
 * section keys, decoding into records, and read errors. Each test gets a fixture in which the
 * environment variables it touches are unset and the replacer turns '-' and '.' into '_'.
 * Automatic environment lookup is on, and three string flags are bound to qz-deploy keys.
 */
#include "platform/config/config.h"

#include <gtest/gtest.h>

#include "platform/proc/env.h"
#include "tests/kit/run.h"

namespace platform::config {
namespace {

// Plain records that the yaml::Record specialisations below describe to the codec for
// UnmarshalKey.
struct Repo {
  std::string Name;
  std::string Url;
};
struct Section {
  std::string CurrentRepository;
  std::vector<Repo> Repositories;
};

}  // namespace
}  // namespace platform::config

// Each member maps to a lower-case YAML key. That key must match because the registry lower-cases
// every key it reads, so a mixed-case key in the file still decodes.
template <>
struct yaml::Record<platform::config::Repo> {
  static constexpr std::string_view name = "config.Repo";
  static constexpr auto fields =
      std::make_tuple(YAML_FIELD(platform::config::Repo, Name, "name"), YAML_FIELD(platform::config::Repo, Url, "url"));
};
template <>
struct yaml::Record<platform::config::Section> {
  static constexpr std::string_view name = "config.Section";
  static constexpr auto fields =
      std::make_tuple(YAML_FIELD(platform::config::Section, CurrentRepository, "current-repository"),
                      YAML_FIELD(platform::config::Section, Repositories, "repositories"));
};

namespace platform::config {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  // Unsetting first keeps values from the process environment or from an earlier test out of Find.
  void SetUp() override {
    for (const char* v : {"QZ_DEPLOY_URL", "QZ_DEPLOY_USERNAME", "QZ_DEPLOY_PASSWORD", "BLUEPRINT_NAME"})
      platform::proc::Unsetenv(v);
    reg.SetEnvKeyReplacer({{"-", "_"}, {".", "_"}});
    reg.AutomaticEnv();
    // The flags' long names join words with '-' where the bound keys use '.'; BindFlag is what
    // ties each flag to its key.
    url = &flags.String(nullptr, "qz-deploy-url", "", "http://localhost:4516/", "URL");
    user = &flags.String(nullptr, "qz-deploy-username", "", "admin", "user");
    pass = &flags.String(nullptr, "qz-deploy-password", "", "pemko", "password");
    reg.BindFlag("qz-deploy.url", url);
    reg.BindFlag("qz-deploy.username", user);
    reg.BindFlag("qz-deploy.password", pass);
  }
  // Calling SetUp again unsets the variables the test may have set.
  void TearDown() override { SetUp(); }
  Registry reg;
  platform::cli::FlagSet flags;
  platform::cli::Flag *url, *user, *pass;
};

// The file's keys are mixed-case and still match. "password: ~" is null and counts as absent, so
// the flag default answers and IsSet is false. Setting QZ_DEPLOY_URL then overrides the file,
// while an empty QZ_DEPLOY_USERNAME is ignored. Parsing the flag marks it changed and it wins over
// the environment. Set wins over all of them, even with "".
TEST_F(RegistryTest, Precedence) {
  reg.ReadConfig("QZ-Deploy:\n  URL: http://file/\n  Username: fileuser\n  password: ~\n");
  // file beats the flag default; a null counts as absent
  EXPECT_EQ(reg.GetString("qz-deploy.url"), "http://file/");
  EXPECT_EQ(reg.GetString("qz-deploy.password"), "pemko");
  EXPECT_FALSE(reg.IsSet("qz-deploy.password"));
  EXPECT_TRUE(reg.IsSet("QZ-DEPLOY.URL"));
  // environment beats the file; empty counts as absent
  platform::proc::Setenv("QZ_DEPLOY_URL", "http://env/");
  platform::proc::Setenv("QZ_DEPLOY_USERNAME", "");
  EXPECT_EQ(reg.GetString("qz-deploy.url"), "http://env/");
  EXPECT_EQ(reg.GetString("qz-deploy.username"), "fileuser");
  // a changed flag beats the environment
  flags.Parse({"--qz-deploy-url", "http://flag/"});
  EXPECT_EQ(reg.GetString("qz-deploy.url"), "http://flag/");
  // a set value beats everything; "" is present
  reg.Set("qz-deploy.url", "");
  EXPECT_EQ(reg.GetString("qz-deploy.url"), "");
  EXPECT_TRUE(reg.IsSet("qz-deploy.url"));
  EXPECT_EQ(reg.GetString("no.such.key"), "");
  EXPECT_FALSE(reg.IsSet("no.such.key"));
}

TEST_F(RegistryTest, ScalarsAsText) {
  // The key "d" prints in fixed form without an exponent. The list "e" gives "". The hexadecimal
  // "f" is read by the codec as the integer -16. The small float "h" keeps its fixed digits.
  reg.ReadConfig("a: 12\nb: 1.50\nc: true\nd: 1.0e+21\ne: [1, 2]\nf: -0x10\ng: text\nh: 0.000001\n");
  struct Case {
    const char* key;
    const char* text;
  } cases[] = {{"a", "12"}, {"b", "1.5"}, {"c", "true"}, {"d", "1000000000000000000000"},
               {"e", ""},   {"f", "-16"}, {"g", "text"}, {"h", "0.000001"}};
  for (const auto& c : cases) EXPECT_EQ(reg.GetString(c.key), c.text) << c.key;
}

TEST_F(RegistryTest, SectionsAndListsLowerCased) {
  // Keys in every case, including those inside list items, come back lower-case.
  reg.ReadConfig("Blueprint:\n  Current-Repository: R\n  Repositories:\n  - Name: One\n    URL: u\n");
  yaml::Value section = reg.Get("blueprint");
  const auto* m = section.get<yaml::Mapping>();
  ASSERT_NE(m, nullptr);
  const yaml::Value* repos = m->find(yaml::Value("repositories"));
  ASSERT_NE(repos, nullptr);
  const auto& first = (*repos->get<yaml::Sequence>())[0];
  EXPECT_EQ(ToString(*first.get<yaml::Mapping>()->find(yaml::Value("name"))), "One");
  EXPECT_EQ(reg.GetString("blueprint.current-repository"), "R");

  Section sec;
  // The section key is given in mixed case and is found because lookups lower-case it.
  reg.UnmarshalKey("Blueprint", sec);
  EXPECT_EQ(sec.CurrentRepository, "R");
  ASSERT_EQ(sec.Repositories.size(), 1u);
  EXPECT_EQ(sec.Repositories[0].Name, "One");
  EXPECT_EQ(sec.Repositories[0].Url, "u");
  Section untouched{"keep", {}};
  // The section is absent, so KeyText gives "" and the record keeps its earlier contents.
  reg.UnmarshalKey("no-such-section", untouched);
  EXPECT_EQ(untouched.CurrentRepository, "keep");

  // AllSettings includes flag defaults, so username shows the flag default "admin" even though
  // neither the file nor the environment gives it.
  yaml::Value all = reg.AllSettings();
  const auto* deploy = all.get<yaml::Mapping>()->find(yaml::Value("qz-deploy"));
  ASSERT_NE(deploy, nullptr);
  EXPECT_EQ(ToString(*deploy->get<yaml::Mapping>()->find(yaml::Value("username"))), "admin");
}

// With no path set the error is ConfigFileNotFound. A named file that is missing gives a plain
// Error with the open failure, a directory fails at read, and malformed YAML gives the parse
// prefix. rfind(..., 0) == 0 is a prefix check.
TEST_F(RegistryTest, ReadErrors) {
  EXPECT_THROW(reg.ReadInConfig(), ConfigFileNotFound);
  testkit::TempDir dir;
  reg.SetConfigFile((dir / "missing.yaml").string());
  try {
    reg.ReadInConfig();
    ADD_FAILURE();
  } catch (const ConfigFileNotFound&) {
    ADD_FAILURE() << "a named file is no search";
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(std::string(e.what()), "open " + (dir / "missing.yaml").string() + ": no such file or directory");
  }
  reg.SetConfigFile(dir.path().string());
  try {
    reg.ReadInConfig();
    ADD_FAILURE();
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(std::string(e.what()), "read " + dir.path().string() + ": is a directory");
  }
  reg.SetConfigFile(dir.Write("bad.yaml", "a: [1\n").string());
  try {
    reg.ReadInConfig();
    ADD_FAILURE();
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("While parsing config: yaml: ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace platform::config
