/*
 * Connects the command layer to the blueprint engine. VersionCheck picks the version answer and
 * decideVersionMatch compares it with the installed one. mergeAnswerFiles logs the outcome and
 * lays the user's answers over the infrastructure answers; mergeAndGetAnswers adds the override
 * confirmation. runApplicationBlueprint derives the blueprint name, runs the engine on the merged
 * answers and turns its template data back into text answers. Failures meant for the caller come
 * out as WorkflowError.
 */
#include "pkg/op/blueprints.h"

#include <array>
#include <exception>
#include <string_view>

#include "blueprint-library/pkg/cloud/k8s/k8s_resource.h"
#include "blueprint-library/pkg/util/status.h"
#include "pkg/op/confirm.h"
#include "pkg/op/hooks.h"
#include "pkg/version/version.h"
#include "platform/gofmt/gofmt.h"
#include "platform/semver/semver.h"

namespace op {

using platform::gofmt::Sprintf;

namespace {

// Looked at in this order; the first one the user's answers give a value for is
// the one compared with the installed version.
constexpr std::array<std::string_view, 4> kVersionKeys = {"QzrOfficialVersion", "QzdOfficialVersion", "QzrVersion",
                                                          "QzdVersion"};

// The first occurrence of the infrastructure name in the template is replaced by the application
// name; see runApplicationBlueprint.
constexpr std::string_view kInfraBlueprint = "qz-infra";
constexpr std::string_view kOpBlueprint = "qz-op";

}  // namespace

std::string decideVersionMatch(const std::string& previous, const std::string& next) {
  platform::semver::Version nextVersion;
  try {
    // The new tag is parsed first, so an unreadable new version fails even when nothing is
    // installed.
    nextVersion = version::GetVersionFromImageTag(next);
  } catch (const std::exception& e) {
    throw WorkflowError(Sprintf("New version tag %s is not valid: %s", next, e.what()));
  }
  platform::semver::Version previousVersion;
  try {
    previousVersion = version::GetVersionFromImageTag(previous);
  } catch (const std::exception&) {
    // Nothing installed yet, or nothing readable: there is nothing to compare with.
    return "";
  }
  // Semantic-version precedence: for example 10.1.5 against 10.2.0 is negative, so this is an
  // upgrade; equal means already installed; positive is a downgrade.
  const int order = platform::semver::Compare(previousVersion, nextVersion);
  if (order < 0) return Sprintf("upgrading from %s to %s", previous, next);
  if (order == 0) throw WorkflowError(Sprintf("the given version %s already exists", previous));
  throw WorkflowError(Sprintf("cannot downgrade the deployment from %s to %s", previous, next));
}

std::string VersionCheck(const Answers& infraAnswers, const Answers& answersMap) {
  for (std::string_view key : kVersionKeys) {
    const std::string& next = Answer(answersMap, key);
    // An empty value counts as not given. The installed value sits under "Prev" plus the same key,
    // so QzdVersion is compared with PrevQzdVersion.
    if (next.empty()) continue;
    return decideVersionMatch(Answer(infraAnswers, "Prev" + std::string(key)), next);
  }
  return "";
}

MergedAnswers mergeAnswerFiles(Answers& answersMap, const Answers& infraAnswers) {
  // The check runs before any merging, so a refused version throws with answersMap untouched.
  const std::string message = VersionCheck(infraAnswers, answersMap);
  if (!message.empty())
    bl::util::Info("%s", message);
  else
    bl::util::Verbose("[qz kube] No version provided, will ask the version in the application blueprint\n");

  MergedAnswers result;
  for (const auto& [key, infraValue] : infraAnswers) {
    auto given = answersMap.find(key);
    // Keys known only to the infrastructure answers keep their value.
    if (given == answersMap.end()) {
      result.Merged[key] = infraValue;
      continue;
    }
    // For a shared key the user's value wins. Erasing it leaves answersMap with only its own keys,
    // which the loop below adds.
    if (given->second != infraValue) result.Differed = true;
    result.Merged[key] = given->second;
    answersMap.erase(given);
  }
  for (const auto& [key, value] : answersMap) result.Merged[key] = value;
  return result;
}

Answers mergeAndGetAnswers(Answers& answersMap, const Answers& infraAnswers) {
  MergedAnswers merged = mergeAnswerFiles(answersMap, infraAnswers);
  // The mark is read after the merge, so a FromConfigMap that the infrastructure answers also hold
  // has already been erased and asks nothing.
  if (merged.Differed && !Answer(answersMap, "FromConfigMap").empty()) {
    bool yes = false;
    try {
      yes = askOverrideAnswerFile();
    } catch (const std::exception& e) {
      // Any failure of the question itself is reported as WorkflowError too.
      throw WorkflowError(e.what());
    }
    if (!yes) throw WorkflowError("quitting deployment due to conflict in files");
  }
  return std::move(merged.Merged);
}

Answers processAnswerMapFromPreparedData(const bl::blueprint::PreparedData& data) {
  Answers answers;
  // %v gives each value the text the engine shows it with.
  for (const auto& [key, value] : data.TemplateData) answers[key] = Sprintf("%v", value);
  return answers;
}

Answers runApplicationBlueprint(OpParams& params, bl::blueprint::BlueprintContext& context,
                                bl::blueprint::GeneratedBlueprint& generated, const std::string& /*cliVersion*/,
                                const bl::blueprint::PreparedData& infraData, Answers& answersMap,
                                const Answers& infraAnswers, const Answers& runnerOverrides) {
  std::string name = params.BlueprintTemplate;
  // For example, "qz-infra-qz-infra" becomes "qz-op-qz-infra"; a name without "qz-infra" becomes
  // plain "qz-op".
  if (auto at = name.find(kInfraBlueprint); at != std::string::npos)
    name.replace(at, kInfraBlueprint.size(), kOpBlueprint);
  else
    name = std::string(kOpBlueprint);
  params.BlueprintTemplate = name;

  // The name is written into params before merging, so a failed merge still leaves params changed.
  Answers merged = mergeAndGetAnswers(answersMap, infraAnswers);

  bl::blueprint::BlueprintRunOptions options;
  options.BlueprintName = name;
  options.UseDefaults = params.QuickSetup;
  options.PrintSummary = true;
  options.PreviousData = infraData;
  // Runner overrides become default overrides; with UseDefaults set from QuickSetup they are taken
  // without a question.
  options.DefaultOverrides = bl::blueprint::TextMap(runnerOverrides.begin(), runnerOverrides.end());
  options.AnswersMap = bl::blueprint::TextMap(merged.begin(), merged.end());
  bl::blueprint::BlueprintResult result;
  try {
    result = bl::blueprint::InstantiateBlueprint(context, generated, customFunctionsProvider, {}, std::move(options));
  } catch (const std::exception& e) {
    throw WorkflowError(Sprintf("error while creating Blueprint: %s", e.what()));
  }
  // Only the run's TemplateData becomes answers; SummaryData is left out.
  return processAnswerMapFromPreparedData(result.Data);
}

}  // namespace op
