// The five cluster functions of blueprint expressions, evaluated through
// ProcessCustomExpression against fake kubectl and stty programs and a kubeconfig
// of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "blueprint-library/pkg/blueprint/blueprint_expressions.h"
#include "platform/proc/env.h"
#include "tests/kit/fake_bin.h"
#include "tests/kit/helpers.h"

namespace bl::blueprint {
namespace {

using platform::expr::Value;

// Trailing arguments of every listing call; the expected kubectl call lines below end with them.
const std::string kList = "-o custom-columns=:metadata.name --sort-by=metadata.name --ignore-not-found=true";
// Tail of the error text for a name that fails the subdomain rule. The cases show that a type
// argument starting with '-' gets a shorter message instead.
const std::string kNameRule =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', and must start "
    "and end with an alphanumeric character";

// Each test gets its own fake program directory, its own environment without KUBECONFIG, and an
// empty temporary home directory.
class ClusterFunctions : public ::testing::Test {
 protected:
  testkit::FakeBin bin;
  testkit::FakeEnv env{bin};  // KUBECONFIG unset
  testkit::TempDir home;

  // HOME is set before ForgetHomeDir is called. ConfigAndOs later writes .kube/config under this
  // home and expects k8sConfig to find it there.
  void SetUp() override {
    setenv("HOME", home.path().c_str(), 1);
    platform::proc::ForgetHomeDir();
    // Rules run from most to least specific, with a catch-all last. The namespace listing starts
    // with a blank line that the functions drop: "\napi-1\nweb-1\nweb-2\n" becomes [api-1 web-1
    // web-2]. "get pod web-1 -n ns ..." matches neither of the first two rules, so it falls to the
    // catch-all and yields an empty list.
    bin.rules(R"j([{"prog": "kubectl", "args": ["get", "pod", "-n", "ns", "**"], "stdout": "\napi-1\nweb-1\nweb-2\n"},
                   {"prog": "kubectl", "args": ["get", "pod", "web-1", "-n", "ns", "-o", "yaml"], "stdout": "kind: Pod\n"},
                   {"prog": "kubectl", "args": ["get", "**"], "stdout": "\n"}])j");
  }

  // Renders a result as its type name and string form, or as "error: " plus the exception text, so
  // success and failure compare as one string. The variable ns is bound to the text "ns".
  std::string Outcome(const std::string& text) {
    try {
      const Value v = ProcessCustomExpression(text, {{"ns", yaml::Value(std::string("ns"))}});
      return v.TypeName() + " " + v.String();
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  }
};

// The third argument of k8sResources names one resource, and the fourth filters by prefix. Every
// k8sResource case lists the whole namespace and returns the first match, or "" when nothing
// matches.
TEST_F(ClusterFunctions, Resources) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"k8sResources('ns', 'pod')", "[]string [api-1 web-1 web-2]"},
      {"k8sResources(ns, 'pod', '', 'web')", "[]string [web-1 web-2]"},
      {"k8sResources('ns', 'pod', 3, 'web')", "[]string [web-1 web-2]"},  // a number names no resource
      {"k8sResources('ns', 'pod', 'web-1')", "[]string []"},
      {"k8sResource('ns', 'pod', 'web')", "string web-1"},
      {"k8sResource('ns', 'pod', '', 'api')", "string api-1"},
      {"k8sResource('ns', 'pod', 'nothing')", "string "},
      {"k8sResourceYaml('ns', 'pod', 'web-1')", "string kind: Pod\n"},
      {"k8sResources('ns')",
       "error: invalid number of arguments for expression function 'k8sResources', expecting between 2 and 4 got 1"},
      {"k8sResource('ns', 'pod')",
       "error: invalid number of arguments for expression function 'k8sResource', expecting 3 or 4 got 2"},
      {"k8sResourceYaml('ns', 'pod')",
       "error: invalid number of arguments for expression function 'k8sResourceYaml', expecting 3 got 2"},
      {"k8sResources(1, 'pod')",
       "error: invalid argument 1 for expression function 'k8sResources', expecting string got float64"},
      {"k8sResource('ns', true, 'x')",
       "error: invalid argument 2 for expression function 'k8sResource', expecting string got bool"},
      {"k8sResources('ns', 'pod', '-n')", "error: invalid Kubernetes name \"-n\": " + kNameRule},
      {"k8sResource('--all-namespaces', 'pod', 'x')",
       "error: invalid Kubernetes name \"--all-namespaces\": " + kNameRule},
      {"k8sResourceYaml('ns', '-o', 'x')", "error: invalid Kubernetes name \"-o\": must not start with '-'"},
  };
  // The case text is streamed after a failure so that the failing expression is named.
  for (const auto& c : cases) EXPECT_EQ(c.want, Outcome(c.text)) << c.text;
  // Eight calls for the eight passing cases. No failing case reaches kubectl, because argument
  // count, type and name checks all run before any call.
  EXPECT_EQ(
      std::vector<std::string>({"get pod -n ns " + kList, "get pod -n ns " + kList, "get pod -n ns " + kList,
                                "get pod web-1 -n ns " + kList, "get pod -n ns " + kList, "get pod -n ns " + kList,
                                "get pod -n ns " + kList, "get pod web-1 -n ns -o yaml"}),
      bin.lines("kubectl"));
}

// For k8sResourceYaml, a numeric name reaches the fetch as its text "8080". In k8sResources, by
// contrast, a number is ignored as a name.
TEST_F(ClusterFunctions, ResourceYamlGoesThroughItsSeam) {
  const auto saved = fetchResourceYaml;
  fetchResourceYaml = [](const std::string& ns, const std::string& type, const std::string& name) {
    return ns + "|" + type + "|" + name;
  };
  EXPECT_EQ("string ns|pod|8080", Outcome("k8sResourceYaml('ns', 'pod', 8080)"));
  // The real fetch is put back before the failing rule is installed, so the second half runs the
  // kubectl path.
  fetchResourceYaml = saved;
  // A single rule answers every kubectl call with exit 1. The error wraps the program's stderr
  // together with type, name and namespace.
  bin.rules(R"j([{"prog": "kubectl", "stderr": "Error from server (NotFound)", "exit": 1}])j");
  EXPECT_EQ("error: error occurred while fetching resource pod/gone from namespace ns: Error from server (NotFound)",
            Outcome("k8sResourceYaml('ns', 'pod', 'gone')"));
  EXPECT_TRUE(bin.lines("stty").empty());  // the spinner's prefix is never made
}

// The first block runs with no kubeconfig at all: availability is false and the context namespace
// is empty rather than an error.
TEST_F(ClusterFunctions, ConfigAndOs) {
  EXPECT_EQ("bool false", Outcome("k8sConfig('IsAvailable')"));
  EXPECT_EQ("string ", Outcome("k8sConfig('ContextNamespace')"));
  EXPECT_EQ("error: attribute 'Namespace' is not valid for expression function 'k8sConfig'",
            Outcome("k8sConfig('Namespace')"));
  EXPECT_EQ("error: invalid number of arguments for expression function 'k8sConfig', expecting between 1 and 2 got 3",
            Outcome("k8sConfig('IsAvailable', 'a', 'b')"));
  // The kubeconfig is written under the temporary home after the first checks. Later calls read it
  // anew, so the same expressions now give different results.
  home.Write(".kube/config", R"(current-context: prod
clusters: [{name: c, cluster: {server: "https://api:6443"}}]
contexts: [{name: prod, context: {cluster: c, namespace: team}}]
)");
  EXPECT_EQ("bool true", Outcome("k8sConfig('IsAvailable')"));
  // An explicit context name that the file does not define counts as unavailable.
  EXPECT_EQ("bool false", Outcome("k8sConfig('IsAvailable', 'nosuch')"));
  EXPECT_EQ("bool false", Outcome("k8sConfig('IsUserTokenAvailable', 'PROD')"));
  EXPECT_EQ("string team", Outcome("k8sConfig('ContextNamespace')"));

  // The expected value holds only on the platform the tests run on.
  EXPECT_EQ("string linux", Outcome("os('_operatingsystem')"));
  EXPECT_EQ("error: attribute 'OS' is not valid for expression function 'os'", Outcome("os('OS')"));
  EXPECT_EQ("error: invalid number of arguments for expression function 'os', expecting 1 (module name) got 0",
            Outcome("os()"));
  // The dotted form returns its result as a list of texts, with a boolean rendered as "true".
  EXPECT_EQ(std::vector<std::string>{"team"}, ProcessCustomFunction("k8s.config(prod).ContextNamespace"));
  EXPECT_EQ(std::vector<std::string>{"true"}, ProcessCustomFunction("k8s.config().IsAvailable"));
  // The dispatcher lower-cases the module, the result does not.
  EXPECT_EQ("Config is not a valid Kubernetes module",
            testkit::ErrorOf([] { ProcessCustomFunction("k8s.Config().IsAvailable"); }));
}

}  // namespace
}  // namespace bl::blueprint
