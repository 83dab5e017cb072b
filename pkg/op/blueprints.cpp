#include "pkg/op/blueprints.h"

#include "pkg/op/hooks.h"

namespace op {

namespace {

[[noreturn]] void Missing(const char* name) {
  throw NotAvailable(std::string("installer step '") + name + "' is not available in this build yet");
}

}  // namespace

std::string VersionCheck(const Answers&, const Answers&) { Missing("VersionCheck"); }
std::string decideVersionMatch(const std::string&, const std::string&) { Missing("decideVersionMatch"); }
MergedAnswers mergeAnswerFiles(Answers&, const Answers&) { Missing("mergeAnswerFiles"); }
Answers mergeAndGetAnswers(Answers&, const Answers&) { Missing("mergeAndGetAnswers"); }
Answers runApplicationBlueprint(OpParams&, bl::blueprint::BlueprintContext&, bl::blueprint::GeneratedBlueprint&,
                                const std::string&, const bl::blueprint::PreparedData&, Answers&, const Answers&,
                                const Answers&) {
  Missing("runApplicationBlueprint");
}
Answers processAnswerMapFromPreparedData(const bl::blueprint::PreparedData&) {
  Missing("processAnswerMapFromPreparedData");
}

}  // namespace op
