/*
 * Tests of the kubeconfig connector, driven through environment variables and temporary files.
 * Vars swaps HOME, KUBECONFIG and related variables for one test and restores them afterwards.
 * kConfig holds names that differ only in case, a cluster named by an "arn:aws" string, and empty
 * entries that trigger each selection error. The tests cover path choice, context and cluster
 * matching, reading from the system, field lookup with decoding and fallback, and the "config"
 * module. Verbose lines are checked by capturing stdout with util::VerboseMode on, then switching
 * the mode off again.
 */
#include "blueprint-library/pkg/cloud/k8s/k8s_connector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "blueprint-library/pkg/util/status.h"
#include "platform/proc/env.h"
#include "tests/kit/helpers.h"
#include "tests/kit/run.h"

namespace bl::k8s {
namespace {

using testkit::ErrorOf;

// Sets variables for one test and puts them back after it.
class Vars {
 public:
  // Each variable is put back to what it held before its first Set, or unset if it was absent
  // then.
  ~Vars() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    // Follows every change, here and in Set, so home lookups see the variables as they now stand.
    platform::proc::ForgetHomeDir();
  }
  void Set(const std::string& name, std::optional<std::string> value) {
    // Only the first Set of a name saves the old value, so repeated Sets still restore the state
    // from before the test.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
    platform::proc::ForgetHomeDir();
  }

 private:
  // std::nullopt records that the variable was not set.
  std::map<std::string, std::optional<std::string>> saved_;
};

// "Dev-Cluster" differs from "dev-cluster" only in case and carries another server, which proves
// clusters match exactly. "dev" and "DEV" both match current-context "Dev". The "hollow", "lost"
// and "bare" contexts give the two errors, and "kind" and "unknown-key" must be skipped.
const char* kConfig = R"(apiVersion: v1
kind: Config
current-context: Dev
clusters:
- name: dev-cluster
  cluster:
    server: https://10.0.0.1:6443
    certificate-authority-data: Q0EtREFUQQ==
    insecure-skip-tls-verify: true
- name: Dev-Cluster
  cluster:
    server: https://wrong-case:6443
- name: arn:aws:eks:eu-west-1:123456789012:cluster/short-name
  cluster:
    server: https://eks
- name: empty-cluster
  cluster: {}
contexts:
- name: dev
  context: {cluster: dev-cluster, namespace: first, user: dev-user}
- name: DEV
  context: {cluster: dev-cluster, namespace: second, user: dev-user}
- name: aws
  context: {cluster: "arn:aws:eks:eu-west-1:123456789012:cluster/short-name", user: nobody}
- name: hollow
  context: {}
- name: lost
  context: {cluster: no-such-cluster}
- name: bare
  context: {cluster: empty-cluster}
users:
- name: dev-user
  user:
    client-certificate-data: Q0VSVA==
    client-key-data: S0VZ
    token: tok
unknown-key: ignored
)";

TEST(K8sConfigFile, PathPresenceAndReading) {
  Vars vars;
  testkit::TempDir home;
  vars.Set("HOME", home.path().string());
  vars.Set("KUBECONFIG", std::nullopt);
  // With KUBECONFIG unset, the path is built from HOME.
  EXPECT_EQ(home.path().string() + "/.kube/config", GetKubeConfigFilePath());
  EXPECT_FALSE(IsKubeConfigFilePresent());
  home.Write(".kube/config", kConfig);
  EXPECT_TRUE(IsKubeConfigFilePresent());
  EXPECT_EQ(kConfig, GetKubeConfigFile());

  const std::string a = home.Write("a", kConfig).string(), b = home.Write("b", kConfig).string();
  // A colon-joined list is taken as a single path that does not exist, so it is absent and the
  // read error names the whole string.
  vars.Set("KUBECONFIG", a + ":" + b);  // one path, never split
  EXPECT_EQ(a + ":" + b, GetKubeConfigFilePath());
  EXPECT_FALSE(IsKubeConfigFilePresent());
  EXPECT_EQ("open " + a + ":" + b + ": no such file or directory", ErrorOf([] { GetKubeConfigFile(); }));
  // An empty KUBECONFIG counts as unset.
  vars.Set("KUBECONFIG", "");
  EXPECT_EQ(home.path().string() + "/.kube/config", GetKubeConfigFilePath());

  // With every one of these unset, HomeDir fails and the path is "".
  for (const char* v : {"HOME", "USERPROFILE", "HOMEDRIVE", "HOMEPATH"}) vars.Set(v, std::nullopt);
  EXPECT_EQ("", GetKubeConfigFilePath());
  EXPECT_FALSE(IsKubeConfigFilePresent());
}

TEST(K8sConfigFile, ContextSelection) {
  const K8sConfig config = ParseKubeConfig(kConfig);
  ASSERT_EQ(6u, config.Contexts.size());
  // Contexts match ignoring case, the last one winning, whichever form is asked.
  EXPECT_EQ("second", GetContext("dev", config).Context.Namespace);
  // An empty name falls back to current-context "Dev", which matches "DEV" last.
  EXPECT_EQ("second", GetContext("", config).Context.Namespace);  // current-context "Dev"
  // Clusters match exactly.
  EXPECT_EQ("https://10.0.0.1:6443", GetContext("DEV", config).Cluster.Server);
  const K8SFnResult aws = GetContext("aws", config);
  EXPECT_EQ("", aws.User.Token);  // an unknown user is no error
  // The copy is made because GetResult is not const. The missing user does not affect
  // availability, which rests on the server.
  EXPECT_EQ(std::vector<std::string>{"true"}, K8SFnResult(aws).GetResult("config", "IsAvailable", -1));

  const std::string notFound = "Specified context was not found in the Kubernetes config file";
  EXPECT_EQ(notFound, ErrorOf([&] { GetContext("nosuch", config); }));
  // "hollow" exists, but its empty context is treated as absent.
  EXPECT_EQ(notFound, ErrorOf([&] { GetContext("hollow", config); }));
  const std::string noCluster = "No cluster found for specified context in the Kubernetes config file";
  // "lost" names a cluster that no entry has.
  EXPECT_EQ(noCluster, ErrorOf([&] { GetContext("lost", config); }));
  // "bare" finds its cluster, but the entry is empty, so the same error follows.
  EXPECT_EQ(noCluster, ErrorOf([&] { GetContext("bare", config); }));
}

TEST(K8sConfigFile, ReadingFromTheSystem) {
  Vars vars;
  testkit::TempDir dir;
  // An empty context list fails the check in GetK8SConfigFromSystem before any selection.
  vars.Set("KUBECONFIG", dir.Write("empty", "apiVersion: v1\ncontexts: []\n").string());
  EXPECT_EQ("Kubernetes configuration file does not have any context/cluster defined",
            ErrorOf([] { GetK8SConfigFromSystem(""); }));
  vars.Set("KUBECONFIG", dir.Write("broken", "clusters: [\n").string());
  // Only the fact that malformed YAML throws is checked, not the message.
  EXPECT_NE("<no error>", ErrorOf([] { GetK8SConfigFromSystem(""); }));
  vars.Set("KUBECONFIG", dir.Write("good", kConfig).string());
  EXPECT_EQ("tok", GetK8SConfigFromSystem("dev").User.Token);
}

TEST(K8sConfigFile, FieldLookup) {
  testkit::TempDir dir;
  const std::string keyFile = dir.Write("client.key", "KEY FROM FILE").string();
  K8SFnResult r;
  r.Cluster.Server = "https://api:6443";
  r.Cluster.CertificateAuthorityData = "Q0EtREFUQQ==";
  r.Cluster.InsecureSkipTLSVerify = true;
  // Two slashes after the prefix: the segment between them is the expected answer.
  r.Context = {"arn:aws:eks:eu-west-1:1:cluster/short/extra", "ns1", "me"};
  r.User.ClientKey = "  ";
  r.User.ClientKeyData = "S0VZ";
  r.User.ClientCertificate = keyFile;
  r.User.ClientCertificateData = "";
  r.User.Token = "t0k";
  struct Case {
    std::string attr, want;
  } cases[] = {
      {"ClusterServer", "https://api:6443"},
      {"cluster_server", "https://api:6443"},
      {"_CLUSTER__SERVER_", "https://api:6443"},
      {"ClusterInsecureSkipTLSVerify", "true"},
      {"ClusterCertificateAuthorityData", "CA-DATA"},
      {"ContextCluster", "short"},
      {"ContextNamespace", "ns1"},
      {"ContextUser", "me"},
      {"UserToken", "t0k"},
      {"UserClientKey", "KEY"},                        // blank path: the decoded key data
      {"UserClientCertificateData", "KEY FROM FILE"},  // blank data: the file of the path
      {"UserClientCertificate", "KEY FROM FILE"},
      {"Namespace", ""},
      {"IsAvailable", ""},
  };
  // Every case passes fallBack true, as GetResult does.
  for (const auto& c : cases) EXPECT_EQ(c.want, r.GetConfigField(c.attr, true)) << c.attr;
  EXPECT_EQ(11u, FlattenFields(r).size());

  // Fall back goes one step only; fields that cannot be read or decoded give themselves.
  K8SFnResult blank;
  // Both the path and its twin data are empty, and falling back stops after one step, so the
  // result is "".
  EXPECT_EQ("", blank.GetConfigField("UserClientKey", true));
  EXPECT_EQ("", blank.GetConfigField("ClusterCertificateAuthorityData", true));
  // A default bool still flattens to "false", not "".
  EXPECT_EQ("false", blank.GetConfigField("ClusterInsecureSkipTLSVerify", true));
  K8SFnResult raw;
  raw.User.ClientKey = dir.path().string() + "/missing.key";
  raw.User.ClientKeyData = "not base64!";
  raw.Context.Cluster = "arn:aws-without-slash";
  // The read and decode failures are logged only in verbose mode; the output is captured to
  // compare both lines.
  util::VerboseMode = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(raw.User.ClientKey, raw.GetConfigField("UserClientKey", true));
  EXPECT_EQ("not base64!", raw.GetConfigField("UserClientKeyData", true));
  // Contains "arn:aws" but no "/", so the value stays and nothing is logged.
  EXPECT_EQ("arn:aws-without-slash", raw.GetConfigField("ContextCluster", true));
  EXPECT_EQ("[k8s] Error while reading k8s client cert is: open " + raw.User.ClientKey +
                ": no such file or directory\n"
                "[k8s] Error while decoding value for [User_ClientKeyData] is: illegal base64 data at input byte 3\n",
            testing::internal::GetCapturedStdout());
  util::VerboseMode = false;
}

TEST(K8sConfigFile, ConfigModule) {
  Vars vars;
  testkit::TempDir dir;
  // Neither path exists and the colon-joined string is one path, so reading fails.
  vars.Set("KUBECONFIG", dir.path().string() + "/a:" + dir.path().string() + "/b");
  util::VerboseMode = true;
  testing::internal::CaptureStdout();
  // The read failure is caught inside CallK8SFuncByName and logged; an empty result comes back
  // instead of an exception.
  auto empty = CallK8SFuncByName("Config", {"dev"});
  EXPECT_EQ("[k8s] Error while processing function [Config] is: open " + dir.path().string() +
                "/a:" + dir.path().string() + "/b: no such file or directory\n",
            testing::internal::GetCapturedStdout());
  util::VerboseMode = false;
  // The index argument is ignored.
  EXPECT_EQ(std::vector<std::string>{"false"}, empty->GetResult("config", "IsAvailable", 3));
  EXPECT_EQ(std::vector<std::string>{""}, empty->GetResult("config", "ClusterServer", -1));
  // The returned object checks the module case-exactly, although "Config" was accepted when
  // creating it.
  EXPECT_EQ("Config is not a valid Kubernetes module", ErrorOf([&] { empty->GetResult("Config", "IsAvailable", -1); }));
  EXPECT_EQ("required attribute is not set", ErrorOf([&] { empty->GetResult("config", "", -1); }));
  // An unknown module throws before any file is read.
  EXPECT_EQ("cloud is not a valid Kubernetes module", ErrorOf([] { CallK8SFuncByName("cloud", {}); }));

  vars.Set("KUBECONFIG", dir.Write("config", kConfig).string());
  // "CONFIG" is accepted and the second argument is ignored. "dev" also matches the later "DEV",
  // hence "second".
  auto dev = CallK8SFuncByName("CONFIG", {"dev", "ignored"});
  EXPECT_EQ(std::vector<std::string>{"second"}, dev->GetResult("config", "ContextNamespace", -1));
  auto current = CallK8SFuncByName("config", {});
  EXPECT_EQ(std::vector<std::string>{"true"}, current->GetResult("config", "IsAvailable", -1));
  EXPECT_EQ(std::vector<std::string>{""}, current->GetResult("config", "isAvailable", -1));  // case-exact
  EXPECT_EQ(std::vector<std::string>{"false"},
            CallK8SFuncByName("config", {"bare"})->GetResult("config", "IsAvailable", -1));
}

}  // namespace
}  // namespace bl::k8s
