/*
 * Reads values out of the answers map and checks the answers that later become kubectl and helm
 * arguments. A missing key reads as an empty string everywhere except in NamespaceOr, which
 * supplies the default namespace. Every failed check throws AnswerError through Refuse.
 */
#include "pkg/op/answers.h"

#include "blueprint-library/pkg/cloud/k8s/k8s_names.h"
#include "platform/gofmt/gofmt.h"

namespace op {

const std::string& Answer(const Answers& answers, std::string_view key) {
  // A function-local static, so the returned reference stays valid after the call for a missing
  // key.
  static const std::string empty;
  const auto it = answers.find(key);
  return it == answers.end() ? empty : it->second;
}

bool IsTrue(const Answers& answers, std::string_view key) { return Answer(answers, key) == "true"; }

std::string NamespaceOr(const Answers& answers) {
  const auto it = answers.find("Namespace");
  // Unlike Answer, a key that is present but empty gives "", not the default.
  return it == answers.end() ? std::string(kDefaultNamespace) : it->second;
}

bool IsOpenshift(const Answers& answers) { return Answer(answers, "K8sSetup").starts_with("Openshift"); }

namespace {

[[noreturn]] void Refuse(std::string_view key, const std::string& value, std::string_view why) {
  throw AnswerError(platform::gofmt::Sprintf("invalid value %q of the answer %s: %s", value, key, why));
}

}  // namespace

void CheckAnswerNames(const Answers& answers) {
  for (const char* key : {"Namespace", "CrName", "CrdName", "ReleaseName", "RemoteRunnerReleaseName"}) {
    const std::string& value = Answer(answers, key);
    // An empty or missing answer is not checked at all.
    if (value.empty()) continue;
    try {
      bl::k8s::CheckName(value);
    } catch (const bl::k8s::NameError& e) {
      Refuse(key, value, e.what());
    }
  }
  const std::string& shortName = Answer(answers, "ShortServerName");
  if (shortName.empty()) return;
  // A leading '-' would let the value read as an option.
  if (shortName.front() == '-') Refuse("ShortServerName", shortName, "must not start with '-'");
  for (char c : shortName) {
    // Any upper-case letter, '_' or '.' fails, so "Srv_1" is refused at '_'.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
      Refuse("ShortServerName", shortName, "must consist of lower case letters, digits and '-'");
  }
}

}  // namespace op
