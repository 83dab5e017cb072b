/*
 * Exercises the expression-function entry points against a fake kubectl and a temporary home
 * directory. It covers listing and filtering names, refusing names kubectl could read as options,
 * fetching YAML, k8sConfig attributes with and without a kubeconfig, and the case-exact names of
 * the os function.
 */
#include "blueprint-library/pkg/cloud/k8s/k8s_functions.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/proc/env.h"
#include "tests/kit/fake_bin.h"
#include "tests/kit/helpers.h"

namespace bl::k8s {
namespace {

using testkit::ErrorOf;
using Answer = std::variant<bool, std::string>;

// The trailing arguments every listing call carries after the namespace.
const std::string kList = "-o custom-columns=:metadata.name --sort-by=metadata.name --ignore-not-found=true";

class K8sFunctions : public ::testing::Test {
 protected:
  testkit::FakeBin bin;
  testkit::FakeEnv env{bin};  // KUBECONFIG unset
  testkit::TempDir home;
  void SetUp() override {
    // HOME points at the empty temporary directory, so no kubeconfig exists until a test writes
    // one. ForgetHomeDir runs after setenv so that the new value is the one read.
    setenv("HOME", home.path().string().c_str(), 1);
    platform::proc::ForgetHomeDir();
  }
};

TEST_F(K8sFunctions, ResourceNames) {
  // The leading empty line of the listing is dropped by the parser.
  bin.rules(R"([{"prog": "kubectl", "args": ["get", "**"], "stdout": "\nalpha\nweb-1\nweb-2\n"}])");
  EXPECT_EQ(std::vector<std::string>({"alpha", "web-1", "web-2"}), ListResourceNames("ns", "pod", "", std::nullopt));
  // alpha lacks the filter, so only the web names remain.
  EXPECT_EQ(std::vector<std::string>({"web-1", "web-2"}), ListResourceNames("ns", "pod", "", "web"));
  // The empty namespace passes the checks and reaches kubectl as an empty argument, seen as the
  // double space in the third expected call.
  ListResourceNames("", "pod", "web-1", std::nullopt);
  EXPECT_EQ("web-1", FindResourceName("ns", "pod", "", "web"));
  // No match gives an empty string, not an error.
  EXPECT_EQ("", FindResourceName("ns", "pod", "", "nothing"));
  EXPECT_EQ(std::vector<std::string>({"get pod -n ns " + kList, "get pod -n ns " + kList, "get pod web-1 -n  " + kList,
                                      "get pod -n ns " + kList, "get pod -n ns " + kList}),
            bin.lines("kubectl"));
}

TEST_F(K8sFunctions, NamesThatCouldActAsOptionsNeverReachKubectl) {
  // Only the last call here uses this rule; the first three are refused before kubectl runs, as
  // the empty call log confirms.
  bin.rules(R"([{"prog": "kubectl", "args": ["get", "**"], "stdout": "\n-o=json\n"}])");
  // -n fails the general name rule rather than the dash rule, because a name goes through
  // CheckName.
  EXPECT_EQ(
      "invalid Kubernetes name \"-n\": a lowercase RFC 1123 subdomain must consist of lower case alphanumeric "
      "characters, '-' or '.', and must start and end with an alphanumeric character",
      ErrorOf([] { ListResourceNames("ns", "pod", "-n", std::nullopt); }));
  EXPECT_NE("<no error>", ErrorOf([] { FindResourceName("--all-namespaces", "pod", "", "x"); }));
  EXPECT_EQ("invalid Kubernetes name \"--raw\": must not start with '-'",
            ErrorOf([] { ListResourceNames("ns", "--raw", "", std::nullopt); }));
  EXPECT_TRUE(bin.lines("kubectl").empty());
  // A listed name starting with '-' is refused after kubectl has answered.
  EXPECT_EQ("invalid Kubernetes name \"-o=json\": must not start with '-'",
            ErrorOf([] { ListResourceNames("ns", "pod", "", std::nullopt); }));
}

TEST_F(K8sFunctions, ResourceYaml) {
  // The second rule has no argument pattern, so it catches every other kubectl call, here the
  // fetch of gone.
  bin.rules(
      R"j([{"prog": "kubectl", "args": ["get", "cm", "app", "-n", "ns", "-o", "yaml"], "stdout": "kind: ConfigMap\n"},
                 {"prog": "kubectl", "stderr": "Error from server (NotFound)", "exit": 1}])j");
  EXPECT_EQ("kind: ConfigMap\n", FetchResourceYaml("ns", "cm", "app"));
  EXPECT_EQ("error occurred while fetching resource cm/gone from namespace ns: Error from server (NotFound)",
            ErrorOf([] { FetchResourceYaml("ns", "cm", "gone"); }));
}

TEST_F(K8sFunctions, ConfigWithoutAFile) {
  // No kubeconfig exists in the temporary home, and KUBECONFIG is unset.
  EXPECT_EQ(Answer(false), K8sConfigAttribute("IsAvailable", ""));
  EXPECT_EQ(Answer(false), K8sConfigAttribute("IsConfigAvailable", ""));
  EXPECT_EQ(Answer(std::string()), K8sConfigAttribute("ContextNamespace", ""));
  // Without a file, even this boolean-named attribute gives an empty string.
  EXPECT_EQ(Answer(std::string()), K8sConfigAttribute("IsUserTokenAvailable", ""));
  EXPECT_EQ("attribute 'Namespace' is not valid for expression function 'k8sConfig'",
            ErrorOf([] { K8sConfigAttribute("Namespace", ""); }));
  // Attribute names are case exact.
  EXPECT_EQ("attribute 'isAvailable' is not valid for expression function 'k8sConfig'",
            ErrorOf([] { K8sConfigAttribute("isAvailable", ""); }));
}

TEST_F(K8sFunctions, ConfigFromTheFile) {
  home.Write(".kube/config", R"(current-context: dev
clusters:
- name: c
  cluster: {server: "https://api:6443"}
contexts:
- name: dev
  context: {cluster: c, namespace: team, user: u}
users:
- name: u
  user: {token: secret-token}
)");
  EXPECT_EQ(Answer(true), K8sConfigAttribute("IsConfigAvailable", ""));
  EXPECT_EQ(Answer(true), K8sConfigAttribute("IsAvailable", ""));
  // The context written as DEV still yields true here.
  EXPECT_EQ(Answer(true), K8sConfigAttribute("IsUserTokenAvailable", "DEV"));
  EXPECT_EQ(Answer(std::string("team")), K8sConfigAttribute("ContextNamespace", ""));
  EXPECT_EQ(Answer(std::string("https://api:6443")), K8sConfigAttribute("ClusterServer", "dev"));
  // An unknown context makes IsAvailable false but is an error for any other attribute.
  EXPECT_EQ(Answer(false), K8sConfigAttribute("IsAvailable", "nosuch"));
  EXPECT_EQ(
      "error when executing expression function 'k8sConfig', Specified context was not found in the Kubernetes "
      "config file",
      ErrorOf([] { K8sConfigAttribute("ContextNamespace", "nosuch"); }));
}

TEST(K8sOsFunction, NamesAreCaseExact) {
  // The expected value holds on a Linux host.
  EXPECT_EQ("linux", OsProperty("_operatingsystem"));
  // Only the length of the date-time text is checked, because its value follows the clock.
  EXPECT_EQ(15u, OsProperty("_datetime").size());
  EXPECT_EQ("attribute 'OS' is not valid for expression function 'os'", ErrorOf([] { OsProperty("OS"); }));
  EXPECT_EQ("attribute '_OperatingSystem' is not valid for expression function 'os'",
            ErrorOf([] { OsProperty("_OperatingSystem"); }));
}

}  // namespace
}  // namespace bl::k8s
