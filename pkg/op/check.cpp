/*
 * Runs the check of one installation: Setup turns the answers into a CheckContext and fixes the
 * run folder, then CheckAll saves the cluster's config and version, walks each matching CRD and
 * its CRs, and zips what was collected. The context is passed by const reference, but its answers
 * member refers to the caller's map, so keys written by cr reach the caller. Most collecting
 * failures are logged and the check goes on; a failure to write the CR file ends the run.
 */
#include "pkg/op/check.h"

#include <filesystem>

#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "pkg/op/preserve.h"
#include "pkg/op/run_folder.h"
#include "pkg/op/settings.h"
#include "pkg/op/status.h"
#include "pkg/op/wait.h"

namespace op {

// Every field except runFolder comes from the answers; the empty braces leave runFolder blank
// until the remaining fields are set.
CheckContext Setup(bool skipCollecting, Answers& answers, const OpParams& params) {
  const auto ns = answers.find("Namespace");
  CheckContext ctx{skipCollecting,
                   ns == answers.end() ? std::string("ormivo") : ns->second,
                   Answer(answers, "ServerType"),
                   Answer(answers, "ShortServerName"),
                   Answer(answers, "GenerationDateTime"),
                   Answer(answers, "K8sSetup"),
                   {},
                   answers,
                   params};
  // The run folder needs ServerType, Namespace and GenerationDateTime, so it can only be built
  // once the context holds them.
  ctx.runFolder = getKubernetesPath(ctx.ServerType, ctx.Namespace, ctx.GenerationDateTime);
  return ctx;
}

void DoCheck(Answers& answers, const OpParams& params) {
  CheckAll(Setup(params.SkipCollectingResources, answers, params));
}

// Passing false instead of params.SkipCollectingResources is the only difference from DoCheck.
void DoWait(Answers& answers, const OpParams& params) { CheckAll(Setup(false, answers, params)); }

// DoZip comes last so the ZIP takes in the files saved by cluster and crd.
void CheckAll(const CheckContext& ctx) {
  cluster(ctx);
  crd(ctx);
  DoZip(ctx);
}

void cluster(const CheckContext& ctx) {
  saveKubeConfig(ctx);
  saveKubeVersion(ctx);
}

void saveKubeConfig(const CheckContext& ctx) {
  bl::util::Info("Collecting the cluster config data\n");
  bl::util::Verbose("Saving resource for %s to the directory %s\n", "config", ctx.runFolder);
  const auto resource = bl::k8s::CreateResource(ctx.Namespace, "config", "");
  try {
    // A failure here is only logged, so the version and CRD steps still run without the config
    // file.
    resource.SaveKubeConfigYamlFile(ctx.runFolder + "/" + ctx.K8sSetup + resource.Filename(".yaml"));
  } catch (const std::exception& e) {
    bl::util::Error("Cannot save cluster config yaml file: %s\n", e.what());
  }
}

void saveKubeVersion(const CheckContext& ctx) {
  bl::util::Info("Collecting the cluster server version data\n");
  bl::util::Verbose("Saving resource for %s to the directory %s\n", "version", ctx.runFolder);
  const auto resource = bl::k8s::CreateResource(ctx.Namespace, "version", "");
  try {
    resource.SaveKubeVersionYamlFile(ctx.runFolder + "/kube" + resource.Filename(".yaml"));
  } catch (const std::exception& e) {
    bl::util::Error("Cannot save cluster kubernetes version yaml file: %s\n", e.what());
  }
}

void crd(const CheckContext& ctx) {
  std::vector<std::string> names;
  try {
    // Only bl::k8s::Error is caught here; any other exception leaves the whole check.
    names = bl::k8s::CreateResource(ctx.Namespace, "crd", "")
                .GetFilteredResources({"ormivo", ctx.ShortServerName, OperatorDomain()}, true);
  } catch (const bl::k8s::Error& e) {
    bl::util::Error("Cannot do check on CRD: %s\n", e.what());
    // With no CRD list there is nothing to walk, so the CR step is skipped as well.
    return;
  }
  bl::util::Info("%s", bl::util::GreenColor("Collecting the CRD and CR data\n"));
  // skipCollecting stops only the saving; cr still runs for every CRD so the CR file and the waits
  // still happen.
  for (const auto& name : names) {
    if (!ctx.skipCollecting) saveResource(ctx, bl::k8s::CreateResource(ctx.Namespace, "crd", name), "");
    cr(ctx, name);
  }
}

void cr(const CheckContext& ctx, const std::string& crdName) {
  std::vector<std::string> names;
  try {
    // The sorted list keeps the CR order stable from run to run.
    names = bl::k8s::CreateResource(ctx.Namespace, crdName, "")
                .GetResourcesWithCustomAttrs({"--sort-by=metadata.name", "--ignore-not-found=true"});
  } catch (const bl::k8s::Error& e) {
    bl::util::Error("Cannot do check on CR: %s\n", e.what());
    return;
  }
  const std::string S = ctx.ShortServerName;
  const bool certified = ctx.K8sSetup == "OpenshiftCertified";
  // For example, with ShortServerName "abc" the operator names are "abc-controller-manager" on a
  // certified set-up and "abc-operator-controller-manager" elsewhere.
  const std::string M = certified ? "-controller-manager" : "-operator-controller-manager";
  const std::string metrics =
      certified ? "-controller-manager-metrics-service" : "-operator-controller-manager-metrics-service";
  for (const auto& C : names) {
    if (!ctx.skipCollecting) saveResource(ctx, bl::k8s::CreateResource(ctx.Namespace, crdName, C), "");
    // Any ServerType other than "ozm-deploy" is looked up as "ozm-release". The path does not
    // depend on C, so every CR in this loop checks the same file.
    const std::string crFile = getCrFilePath(ctx.ServerType == "ozm-deploy" ? "ozm-deploy" : "ozm-release",
                                             ctx.Namespace, ctx.GenerationDateTime, "");
    if (!bl::util::FileExists(crFile)) {
      bl::util::Info("%s", bl::util::GreenColor("Collecting the CR data\n"));
      // These keys go into the caller's answers map and stay there after the check.
      ctx.answers["CrdName"] = crdName;
      ctx.answers["CrName"] = C;
      ctx.answers["UpgradeType"] = "operatorToOperator";
      std::string content;
      try {
        content = GetValuesForOperator(ctx.answers, false);
      } catch (const std::exception& e) {
        // The error is only logged, so the file is still written, with empty content.
        bl::util::Error("Error while getting CR file: %s", e.what());
      }
      std::error_code ec;
      std::filesystem::create_directories(std::filesystem::path(crFile).parent_path(), ec);
      if (ec) bl::util::Error("Error while creating directory: %s", ec.message());
      try {
        CreateCRFile(ctx.ServerType, ctx.Namespace, ctx.GenerationDateTime, content);
      } catch (const std::exception& e) {
        // Unlike the other collecting errors, this one ends the run.
        throw RunEnd(platform::gofmt::Sprintf("Error while creating custom resource file: %s", e.what()));
      }
    }
    if (!ctx.skipCollecting) {
      bl::util::Info("%s", bl::util::GreenColor("Collecting the resource data\n"));
      genericResourceWithPrefix(
          ctx, "clusterrole",
          {S + "-operator-proxy-role", S + "-operator-manager-role", S + "-operator-metrics-reader"}, "");
      genericResourceWithPrefix(ctx, "clusterrolebinding",
                                {S + "-operator-manager-rolebinding", S + "-operator-proxy-rolebinding"}, "");
      genericResourceWithPrefix(ctx, "role", {S + "-operator-leader-election-role"}, "");
      genericResourceWithPrefix(ctx, "rolebinding", {S + "-operator-leader-election-rolebinding"}, "");
      // Each list mixes the CR's own name C with the operator's names built from S, so the saved
      // files cover both the product and its operator.
      genericResourceWithPrefix(ctx, "deployment", {C, S + M}, "");
      genericResourceWithPrefix(ctx, "service", {C, S + metrics}, "");
      if (ctx.params.IncludeSecrets) genericResourceWithPrefix(ctx, "secret", {C}, "");
      genericResourceWithPrefix(ctx, "configmap", {C, S + "-configuration-management-script", S + M}, "");
      genericResourceWithPrefix(ctx, "sts", {C}, "");
      genericResourceWithPrefix(ctx, "pod", {C, S + M}, "");
      genericResourceWithPrefix(ctx, "pvc", {C}, "");
    }
    // The readiness wait and the helm status use separate switches, so either can run without the
    // other.
    if (ctx.params.WaitForReady != 0) waitAll(ctx, C);
    const uint64_t minutes = ctx.params.WaitForOperatorOrWaitForReady();
    if (minutes != 0) helmInstallStatus(ctx.answers, crdName, C, minutes, ctx.params.ShowHelmStatus);
  }
}

}  // namespace op
