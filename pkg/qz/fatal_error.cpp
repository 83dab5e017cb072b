/*
 * Builds the RunEnd values whose text a run ends with, one function per failure: reading files and
 * imports, value files, configuration, source control and task waiting. Each message ends in a
 * newline. Document and task messages are indented by four blanks, and the task ones begin with a
 * blank line. Document also adds a hint when the decode error points at a repeated field.
 */
#include "pkg/qz/fatal_error.h"

#include <re2/re2.h>

namespace qz::fatal {

namespace {

const std::string kFourBlanks(4, ' ');

}  // namespace

RunEnd ImportsNotAList(const std::string& where) {
  return RunEnd::Format("The 'imports' field in %s has wrong format. Must be a list of strings.\n", where);
}

RunEnd EmptyImport() { return RunEnd("The 'imports' field contains empty elements.\n"); }

RunEnd CannotOpenFile(const std::string& path, const std::string& why) {
  // The reason goes on its own line, unindented.
  return RunEnd::Format("Error while opening QZ YAML file %s:\n%s\n", path, why);
}

RunEnd UnknownImportApiVersion(const std::string& apiVersion) {
  // The kind is passed as an argument, giving e.g. "unknown apiVersion for Import spec kind: v1".
  return RunEnd::Format("unknown apiVersion for %s spec kind: %s\n", "Import", apiVersion);
}

RunEnd Document(const std::string& path, int64_t line, const std::string& why) {
  // Compiled once. It matches e.g. "field kind already set in type", which fits two documents run
  // together without a separator. A repeated map key ("key \"a\" already set in map") does not
  // match and gets no hint.
  static const RE2 repeatedField(R"(field \w+ already set in type)");
  std::string text = why;
  if (RE2::PartialMatch(text, repeatedField)) {
    text = "Possible missing triple dash (---) to separate multiple YAML documents: " + text;
  }
  return RunEnd::Format("%sError while processing YAML document at line %d of QZ YAML file %s:\n%s%s\n", kFourBlanks,
                        line, path, kFourBlanks, text);
}

RunEnd HomeValueFiles(const std::string& why) {
  return RunEnd::Format("Error while reading value files from home: %s\n", why);
}

RunEnd ProjectValueFiles(const std::string& file, const std::string& why) {
  return RunEnd::Format("Error while reading value files for %s from project: %s\n", file, why);
}

RunEnd Configuration(const std::string& why) { return RunEnd::Format("Error while reading configuration: %s\n", why); }

RunEnd OpenSCM(const std::string& path, const std::string& why) {
  return RunEnd::Format("Error while opening SCM for directory %s: %s.\n", path, why);
}

RunEnd DirtyUnknown(const std::string& why) {
  return RunEnd::Format("Unable to determine if repo is dirty: %s \n", why);
}

RunEnd Dirty() {
  // Fixed text, with no details from the failing check.
  return RunEnd(
      "Repository dirty and SCM info is required. Please commit all untracked and modified files before applying or "
      "use the --proceed-when-dirty flag to skip dirty checking. Aborting. \n");
}

RunEnd CommitInfo(const std::string& why) { return RunEnd::Format("Error while getting commit info: %s\n", why); }

RunEnd WaitingForTask(const std::string& id, const std::string& why) {
  return RunEnd::Format("\n%sError waiting for task %s, %s\n", kFourBlanks, id, why);
}

RunEnd TaskEnded(const std::string& id, const std::string& state) {
  return RunEnd::Format("\n%sUnable to complete the task %s automatically as it's state became %s.\n", kFourBlanks, id,
                        state);
}

RunEnd ManualStep(const std::string& id) {
  return RunEnd::Format("\n%sUnable to complete the task (%s) automatically as it's current active step is manual.\n",
                        kFourBlanks, id);
}

}  // namespace qz::fatal
