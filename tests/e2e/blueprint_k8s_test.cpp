// `qz blueprint` with blueprints that ask the cluster: the expression functions
// k8sConfig, k8sResource, k8sResources and os, and "!fn k8s.config(...)"
// references, against a kubeconfig of the test's own and a fake kubectl.
#include "tests/e2e/cli.h"
#include "tests/kit/fake_bin.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string Repo() { return (fs::path(QZ_SOURCE_DIR) / "tests/fixtures/blueprints-k8s").string(); }

// Two contexts whose names differ only in case, a cluster named by an AWS
// resource name, and a user whose key path is blank beside its key data.
const char* kKubeconfig = R"(apiVersion: v1
current-context: dev
clusters:
- name: local
  cluster: {server: "https://127.0.0.1:6443"}
- name: arn:aws:eks:eu-west-1:123456789012:cluster/shop
  cluster: {server: "https://eks.example"}
contexts:
- name: dev
  context: {cluster: local, namespace: first, user: me}
- name: DEV
  context: {cluster: local, namespace: second, user: me}
- name: aws
  context: {cluster: "arn:aws:eks:eu-west-1:123456789012:cluster/shop", user: me}
users:
- name: me
  user: {client-key: " ", client-key-data: S0VZLURBVEE=}
)";

struct ClusterRun : Qz {
  testkit::FakeBin bin;
  ClusterRun() {
    PrepareConfig();
    for (const auto& [k, v] : bin.environment()) env[k] = v;
    bin.rules(
        R"j([{"prog": "kubectl", "args": ["get", "pod", "-n", "ns", "**"], "stdout": "\napi\nweb-a\nweb-b\n"}])j");
  }
  // Strict answers skip the final confirmation; they are used only where a value
  // comes out empty and the question would be asked.
  testkit::RunResult Blueprint(const std::string& name, std::map<std::string, std::string> extra = {}) const {
    const std::string answers =
        work.Write("answers.yaml", "WrongModule: by-hand\nNamespace: none\nClusterName: none\nKey: none\n").string();
    return Run({"blueprint", "-l", Repo(), "-b", name, "-a", answers, "-s"}, std::move(extra));
  }
};

TEST(BlueprintK8s, FunctionsReadTheKubeconfigAndTheCluster) {
  ClusterRun qz;
  const std::string config = qz.home.Write("kube/config", kKubeconfig).string();
  auto r = qz.Blueprint("cluster", {{"KUBECONFIG", config}});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_EQ(
      "# This file includes all non-secret values, you can add variables here and then refer them with "
      "'!value' tag in YAML files\nAvailable = true\nClusterName = shop\nConfigFile = true\nNamespace = "
      "second\nSystem = linux\nWebPod = web-a\nWebPods = 2\n",
      testkit::ReadFile(qz.work / "nuvemtra/values.qzvals"));
  EXPECT_EQ("web-a of 2 in second", testkit::ReadFile(qz.work / "pod.txt"));
  const std::string list = "-o custom-columns=:metadata.name --sort-by=metadata.name --ignore-not-found=true";
  EXPECT_EQ(std::vector<std::string>({"get pod -n ns " + list, "get pod -n ns " + list}), qz.bin.lines("kubectl"));
}

TEST(BlueprintK8s, AListInKubeconfigIsOnePathThatDoesNotExist) {
  ClusterRun qz;
  const std::string a = qz.home.Write("a", kKubeconfig).string(), b = qz.home.Write("b", kKubeconfig).string();
  auto r = qz.Blueprint("cluster", {{"KUBECONFIG", a + ":" + b}});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_EQ(
      "# This file includes all non-secret values, you can add variables here and then refer them with "
      "'!value' tag in YAML files\nAvailable = false\nClusterName = none\nConfigFile = false\nNamespace = none\n"
      "System = linux\nWebPod = web-a\nWebPods = 2\n",
      testkit::ReadFile(qz.work / "nuvemtra/values.qzvals"));
}

TEST(BlueprintK8s, FunctionReferences) {
  ClusterRun qz;
  const std::string config = qz.home.Write("kube/config", kKubeconfig).string();
  auto r = qz.Blueprint("cluster-fn", {{"KUBECONFIG", config}});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Error while processing !fn [k8s.Config().IsAvailable]. Please update the "
                                          "value for [WrongModule] manually. Config is not a valid Kubernetes module"))
      << r.out;
  const std::string values = testkit::ReadFile(qz.work / "nuvemtra/values.qzvals");
  EXPECT_NE(std::string::npos, values.find("FnAvailable = true\n")) << values;
  EXPECT_NE(std::string::npos, values.find("Key = KEY-DATA\n")) << values;  // the blank path falls back to the data

  ClusterRun none;
  r = none.Blueprint("cluster-fn", {{"KUBECONFIG", (none.home / "missing").string()}});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  const std::string noneValues = testkit::ReadFile(none.work / "nuvemtra/values.qzvals");
  EXPECT_NE(std::string::npos, noneValues.find("FnAvailable = false\n")) << noneValues;
  EXPECT_NE(std::string::npos, noneValues.find("Key = none\n")) << noneValues;
}

TEST(BlueprintK8s, RefusedCalls) {
  ClusterRun qz;
  auto r = qz.Blueprint("cluster-os");
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("attribute 'OS' is not valid for expression function 'os'")) << r.err;
  r = qz.Blueprint("cluster-dash");
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("invalid Kubernetes name \"--all-namespaces\"")) << r.err;
  EXPECT_TRUE(qz.bin.calls("kubectl").empty());
}

}  // namespace
}  // namespace e2e
