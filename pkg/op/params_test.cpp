/*
 * Tests the printing of OpParams, its process-type and wait helpers, the two tables, the
 * stateful-set names, the shared spinner, and the answer helpers including the Kubernetes name
 * checks on answers.
 */
#include "pkg/op/params.h"

#include <gtest/gtest.h>

#include "pkg/op/answers.h"

namespace op {
namespace {

TEST(OpParams, PrintsFieldByFieldInDeclarationOrder) {
  OpParams p;
  p.LocalPath = "/tmp/repo";
  p.CleanGracePeriod = -1;
  p.WaitForReady = 5;
  p.LogSinceTime = 30;
  p.ProcessType = "install";
  p.ZipFiles = true;
  // %+v prints name:value pairs, and an empty string leaves nothing after its colon, as in
  // "BlueprintTemplate: AnswerFile:".
  EXPECT_EQ(platform::gofmt::Sprintf("%+v", p),
            "{LocalPath:/tmp/repo QuickSetup:false BlueprintTemplate: AnswerFile: SkipContextCheck:false "
            "CfgOverridden:false KeepFiles:false DryRun:false DeleteSts:false CleanForce:false CleanGracePeriod:-1 "
            "WaitForReady:5 WaitForOperator:0 WaitForReadyCheck:0 WaitForOperatorCheck:0 LogSinceTime:30 "
            "IncludeSecrets:false SkipCollectingResources:false SkipPrompts:false ShowHelmStatus:false "
            "CleanBefore:false SeedVersion: ProcessType:install ReferenceFiles: GenerationDateTime: ZipFiles:true}");
  // %v drops the names. The output starts with "{", then the empty LocalPath, a space and
  // QuickSetup's false. Each of the two empty strings leaves only its separating space, and then
  // SkipContextCheck's false begins.
  EXPECT_EQ(platform::gofmt::Sprintf("%v", OpParams{}).substr(0, 12), "{ false   fa");
}

TEST(OpParams, ProcessTypesAndWaits) {
  OpParams p;
  // "Install" with a capital and "" match none of the four helpers, showing that the comparisons
  // are exact.
  for (const char* type : {"install", "upgrade", "clean", "check", "Install", ""}) {
    p.ProcessType = type;
    const std::string t = type;
    EXPECT_EQ(p.Install(), t == "install");
    EXPECT_EQ(p.Upgrade(), t == "upgrade");
    EXPECT_EQ(p.Clean(), t == "clean");
    EXPECT_EQ(p.Check(), t == "check");
  }
  // With WaitForOperator at 0 the readiness wait of 5 is used; once WaitForOperator is 2 it takes
  // precedence.
  p.WaitForReady = 5;
  EXPECT_EQ(p.WaitForOperatorOrWaitForReady(), 5u);
  p.WaitForOperator = 2;
  EXPECT_EQ(p.WaitForOperatorOrWaitForReady(), 2u);
}

TEST(Tables, ServerTypeFlagIsTrimmedAndLowerCased) {
  EXPECT_EQ(ServerTypeByFlag(" Release-Runner "), "ozm-release-runner");
  EXPECT_EQ(ServerTypeByFlag("DEPLOY"), "ozm-deploy");
  EXPECT_EQ(ServerTypeByFlag("\trelease\n"), "ozm-release");
  // "runner" alone is not a key, and an empty value also gives "".
  EXPECT_EQ(ServerTypeByFlag("runner"), "");
  EXPECT_EQ(ServerTypeByFlag(""), "");
  EXPECT_EQ(waitConditionsByKind.at("rabbitmqcluster"), "AllReplicasReady=True");
  // Kinds without an entry, such as secret and service, have no condition to wait for.
  EXPECT_FALSE(waitConditionsByKind.contains("secret"));
  EXPECT_FALSE(waitConditionsByKind.contains("service"));
}

TEST(Tables, StatefulSetNames) {
  EXPECT_EQ(stsReleaseServerName("Openshift", "dai"), "dai-ormivo-release-ocp");
  EXPECT_EQ(stsReleaseServerName("PlainK8s", "dai"), "dai-ormivo-release");
  EXPECT_EQ(stsDeployCcName("OpenshiftCertified", "x"), "x-ormivo-deploy-ocp-cc-server");
  // Lower-case "openshift" does not match the prefix, and an empty set-up counts as plain
  // Kubernetes.
  EXPECT_EQ(stsDeployMasterName("openshift", "x"), "x-ormivo-deploy-master");
  EXPECT_EQ(stsDeployWorkerName("", "x"), "x-ormivo-deploy-worker");
}

TEST(Tables, OneSharedSpinner) {
  // Both calls return the same object, and the spinner is not running before any step starts it.
  EXPECT_EQ(installerSpinner().get(), installerSpinner().get());
  EXPECT_FALSE(installerSpinner()->Active());
}

TEST(Answers, MissingKeysBooleansAndNamespace) {
  const Answers a = {
      {"CreateNamespace", "true"}, {"PreservePvc", "True"}, {"EnableSCC", "yes"}, {"K8sSetup", "openshift"}};
  // A missing key reads as "". IsTrue accepts only the exact text "true", so "True" and "yes" are
  // both false.
  EXPECT_EQ(Answer(a, "Nothing"), "");
  EXPECT_TRUE(IsTrue(a, "CreateNamespace"));
  EXPECT_FALSE(IsTrue(a, "PreservePvc"));
  EXPECT_FALSE(IsTrue(a, "EnableSCC"));
  EXPECT_FALSE(IsTrue(a, "Nothing"));
  // Without a Namespace answer, NamespaceOr falls back to its default. IsOpenshift is false for
  // lower-case "openshift" and true for a value starting with "Openshift".
  EXPECT_EQ(NamespaceOr(a), "ormivo");
  EXPECT_EQ(NamespaceOr({{"Namespace", "ns1"}}), "ns1");
  EXPECT_FALSE(IsOpenshift(a));
  EXPECT_TRUE(IsOpenshift({{"K8sSetup", "OpenshiftCertified"}}));
}

TEST(Answers, NamesThatReachKubectlAreChecked) {
  // Only answers that name Kubernetes objects are checked: "Other" may hold "--anything", and an
  // empty ReleaseName passes.
  EXPECT_NO_THROW(CheckAnswerNames({{"Namespace", "ormivo"},
                                    {"CrName", "dai-xlr"},
                                    {"ShortServerName", "xlr"},
                                    {"ReleaseName", ""},
                                    {"Other", "--anything"}}));
  // ShortServerName is held to a stricter rule than a subdomain, allowing no leading '-' and no
  // '.'. Errors are matched by prefix, so a case may give only the start of the text.
  struct Case {
    Answers answers;
    std::string error;
  } cases[] = {
      {{{"Namespace", "--all-namespaces"}},
       "invalid value \"--all-namespaces\" of the answer Namespace: invalid Kubernetes name \"--all-namespaces\": "
       "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', and must "
       "start and end with an alphanumeric character"},
      {{{"CrdName", "A"}}, "invalid value \"A\" of the answer CrdName: "},
      {{{"RemoteRunnerReleaseName", "x y"}}, "invalid value \"x y\" of the answer RemoteRunnerReleaseName: "},
      {{{"ShortServerName", "-x"}}, "invalid value \"-x\" of the answer ShortServerName: must not start with '-'"},
      {{{"ShortServerName", "a.b"}},
       "invalid value \"a.b\" of the answer ShortServerName: must consist of lower case letters, digits and '-'"},
  };
  for (const auto& c : cases) {
    try {
      CheckAnswerNames(c.answers);
      // Reached only when no error was thrown; the expected text is printed as the failure
      // message.
      ADD_FAILURE() << c.error;
    } catch (const AnswerError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.error)) << e.what();
    }
  }
}

}  // namespace
}  // namespace op
