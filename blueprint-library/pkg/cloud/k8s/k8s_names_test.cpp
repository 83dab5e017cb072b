/*
 * Table checks of CheckName and CheckNotOption that compare the exact error text, with "<no
 * error>" for accepted names.
 */
#include "blueprint-library/pkg/cloud/k8s/k8s_names.h"

#include <gtest/gtest.h>

#include "tests/kit/helpers.h"

namespace bl::k8s {
namespace {

using testkit::ErrorOf;

TEST(K8sNames, CheckName) {
  const std::string rule =
      "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', and must "
      "start and end with an alphanumeric character";
  // The cases sit on both sides of the 253-character limit. They show that option-like names such
  // as -n fail the general rule under CheckName, and that a line feed is escaped in the quoted
  // name.
  struct Case {
    std::string name, want;
  } cases[] = {
      {"web", "<no error>"},
      {"qz-deploy.example-1", "<no error>"},
      {"0abc9", "<no error>"},
      {std::string(253, 'a'), "<no error>"},
      {"", "invalid Kubernetes name \"\": must not be empty"},
      {std::string(254, 'a'),
       "invalid Kubernetes name \"" + std::string(254, 'a') + "\": must be no more than 253 characters"},
      {"-n", "invalid Kubernetes name \"-n\": " + rule},
      {"--all-namespaces", "invalid Kubernetes name \"--all-namespaces\": " + rule},
      {"Web", "invalid Kubernetes name \"Web\": " + rule},
      {"web-", "invalid Kubernetes name \"web-\": " + rule},
      {"a/b", "invalid Kubernetes name \"a/b\": " + rule},
      {"a b", "invalid Kubernetes name \"a b\": " + rule},
      {"a\n", "invalid Kubernetes name \"a\\n\": " + rule},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, ErrorOf([&] { CheckName(c.name); })) << c.name;
}

TEST(K8sNames, CheckNotOption) {
  // CheckNotOption accepts upper case, the empty text and a trailing dash; only a leading dash
  // fails.
  EXPECT_EQ("<no error>", ErrorOf([] { CheckNotOption("Pod"); }));
  EXPECT_EQ("<no error>", ErrorOf([] { CheckNotOption(""); }));
  EXPECT_EQ("<no error>", ErrorOf([] { CheckNotOption("a-"); }));
  EXPECT_EQ("invalid Kubernetes name \"-o=yaml\": must not start with '-'", ErrorOf([] { CheckNotOption("-o=yaml"); }));
}

}  // namespace
}  // namespace bl::k8s
