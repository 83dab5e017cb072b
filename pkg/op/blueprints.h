#pragma once
// Between the command line and the blueprint engine: the version check of the
// answers, the merge of the user's answers with the infrastructure blueprint's,
// and the run of the application blueprint.
#include <optional>
#include <string>

#include "blueprint-library/pkg/blueprint/blueprint_context.h"
#include "blueprint-library/pkg/blueprint/blueprint_generated.h"
#include "blueprint-library/pkg/blueprint/blueprints.h"
#include "pkg/op/answers.h"
#include "pkg/op/params.h"
#include "platform/errors/errors.h"

namespace op {

// A failure that the installation workflow hands back to its caller instead of
// ending the run there; the command layer prints it as
// "Error while invoking blueprint: <what()>\n" and exits with status 1.
class WorkflowError : public platform::errors::Error {
 public:
  using platform::errors::Error::Error;
};

// Compares the installed version (the infrastructure answers' "Prev" key) with the
// first non-empty of QzrOfficialVersion, QzdOfficialVersion, QzrVersion and
// QzdVersion of the answers map. Gives the message to show ("" for none); throws
// WorkflowError.
std::string VersionCheck(const Answers& infraAnswers, const Answers& answersMap);

// "upgrading from <previous> to <new>" when the new version is newer; "" when the
// previous one does not read; throws WorkflowError when the new one does not read,
// is the same or is older.
std::string decideVersionMatch(const std::string& previous, const std::string& next);

struct MergedAnswers {
  Answers Merged;
  bool Differed = false;  // a key of both maps had two different values
};

// The infrastructure answers with the answers map laid over them. The keys the two
// share are removed from `answersMap`. Throws WorkflowError (the version check).
MergedAnswers mergeAnswerFiles(Answers& answersMap, const Answers& infraAnswers);

// mergeAnswerFiles, then the override question when a value differed and the
// answers map still holds a FromConfigMap. Throws WorkflowError (also for a "no").
Answers mergeAndGetAnswers(Answers& answersMap, const Answers& infraAnswers);

// Runs the application blueprint ("qz-op", or BlueprintTemplate with its first
// "qz-infra" replaced; the name is written back into `params`) on the merged
// answers and gives its answers. `answersMap` loses the keys it shares with the
// infrastructure answers. Throws WorkflowError.
Answers runApplicationBlueprint(OpParams& params, bl::blueprint::BlueprintContext& context,
                                bl::blueprint::GeneratedBlueprint& generated, const std::string& cliVersion,
                                const bl::blueprint::PreparedData& infraData, Answers& answersMap,
                                const Answers& infraAnswers, const Answers& runnerOverrides);

// Every TemplateData entry of a run as the text the engine shows it with
// (1e+06, [a b], map[k:v], <nil>).
Answers processAnswerMapFromPreparedData(const bl::blueprint::PreparedData& data);

}  // namespace op
