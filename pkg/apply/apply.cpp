#include "pkg/apply/apply.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "pkg/qz/document_utils.h"
#include "pkg/qz/fatal_error.h"
#include "pkg/qz/server.h"
#include "platform/term/term.h"
#include "platform/text/ascii.h"

namespace apply {

using bl::util::Info;

const std::map<std::string, std::string> kindDisplayNames = {{"CI", "CI"}, {"PERMISSION", "permissions for role"}};

namespace {

const std::string kFourBlanks = "    ";

std::string DisplayName(const std::string& kind) {
  auto found = kindDisplayNames.find(kind);
  if (found != kindDisplayNames.end()) return found->second;
  return platform::text::ToLowerASCII(kind);
}

}  // namespace

void fillInOnSuccessPolicy(yaml::Mapping& spec, const Options& options) {
  if (!platform::term::IsTerminal(STDOUT_FILENO) || options.NonInteractive) {
    spec.set(yaml::Value("onSuccessPolicy"), yaml::Value("ARCHIVE"));
  }
}

void applyDocument(const Options& options, qz::Context& ctx, qz::Document& doc, const qz::FileWithDocuments& file) {
  if (!doc.Metadata.empty() && !options.Home.empty()) {
    if (auto* home = doc.Metadata.find(yaml::Value("home"))) *home = yaml::Value(options.Home);
  }
  if (doc.Kind == "Deployment") {
    if (auto* spec = doc.Spec.get<yaml::Mapping>()) fillInOnSuccessPolicy(*spec, options);
  }
  std::optional<qz::Changes> changes;
  std::string failure;
  bool failed = false;
  try {
    changes = ctx.ProcessSingleDocument(doc, bl::util::AbsoluteFileDir(file.FileName));
  } catch (const std::exception& e) {
    failed = true;
    failure = e.what();
  }
  printChanges(changes);
  waitForTasks(ctx, doc, changes, options.Detach);
  if (failed) qz::ReportFatalDocumentError(file.FileName, doc, failure);
}

void printChanges(const std::optional<qz::Changes>& changes) {
  if (!changes) return;
  printTaskInfo(*changes);
  printChangedIds(changes->Ids);
}

void printTaskInfo(const qz::Changes& changes) {
  if (!changes.Task || !changes.Server) return;
  const auto& task = *changes.Task;
  std::string base = changes.Server->Url.Redacted();
  if (base.empty() || base.back() != '/') base += "/";
  const char* word = task.Started ? "started" : "created";
  const std::string& product = changes.Server->Product;
  if (product == "qz-release") {
    std::string id = task.Id;
    std::replace(id.begin(), id.end(), '/', '-');
    Info("%s%s %s: %s#/releases/%s\n", bl::util::IndentFlexible(), platform::term::Printable(task.Description), word,
         base, platform::term::Printable(id));
  } else if (product == "qz-deploy") {
    Info("%s%s %s: %s#/explorer?taskId=%s\n", bl::util::IndentFlexible(), platform::term::Printable(task.Description),
         word, base, platform::term::Printable(task.Id));
  } else {
    bl::util::Error("Unknown product %s\n", product);
  }
}

void printChangedIds(const std::optional<std::vector<qz::ChangedIds>>& ids) {
  if (!ids) return;
  for (const auto& changed : *ids) {
    std::string name = platform::term::Printable(DisplayName(changed.Kind));
    printIds(platform::gofmt::Sprintf("Created %s", name), changed.Created);
    printIds(platform::gofmt::Sprintf("Updated %s", name), changed.Updated);
  }
}

void printIds(const std::string& label, const std::optional<std::vector<std::string>>& ids) {
  if (!ids) return;
  for (const auto& id : *ids) Info("%s%s %s\n", bl::util::IndentFlexible(), label, platform::term::Printable(id));
}

std::optional<models::TaskState> requestTaskId(qz::Context& ctx, qz::Document& doc, const std::string& taskId,
                                               const std::string& product) {
  qz::QZServer& server = ctx.GetDocumentHandlingServer(doc);
  bl::util::Verbose("%sChecking task state... ", std::string(8, ' '));
  auto state = server.GetTaskStatus(taskId);
  if (product == "qz-release") {
    if (bl::util::VerboseMode) {
      bl::util::Verbose("%s\n", platform::term::Printable(state ? state->State : ""));
      if (state && !state->CurrentSteps.empty()) {
        bl::util::Verbose("%sCurrently active task steps:\n", std::string(8, ' '));
        for (const auto& step : state->CurrentSteps) {
          bl::util::Verbose("%s%s %s\n", std::string(12, ' '), platform::term::Printable(step.Name),
                            platform::term::Printable(step.State));
        }
      }
    } else {
      Info(".");
    }
  }
  return state;
}

void waitForTasks(qz::Context& ctx, qz::Document& doc, const std::optional<qz::Changes>& changes, bool detach) {
  if (!changes || !changes->Task || !changes->Task->Started) return;
  const std::string taskId = changes->Task->Id;
  const std::string id = platform::term::Printable(taskId);
  if (detach) {
    Info("%sGo to the user interface to follow task %s\n", bl::util::IndentFlexible(), id);
    return;
  }
  Info("%sWaiting for task %s to finish\n\n", bl::util::IndentFlexible(), id);
  if (!bl::util::VerboseMode) Info("%s", kFourBlanks);
  const std::string product = changes->Server ? changes->Server->Product : "";
  auto poll = [&]() -> std::optional<models::TaskState> {
    try {
      return requestTaskId(ctx, doc, taskId, product);
    } catch (const std::exception& e) {
      throw qz::fatal::WaitingForTask(id, e.what());
    }
  };
  auto state = poll();
  if (product != "qz-release") return;
  auto lineEnd = [] {
    if (!bl::util::VerboseMode) Info("\n");
  };
  for (;;) {
    const std::string st = state ? state->State : "";
    if (st == "DONE") {
      lineEnd();
      Info("%sTask %s has completed and been archived\n", bl::util::IndentFlexible(), id);
      return;
    }
    if (st == "EXECUTED") {
      lineEnd();
      Info("%sTask %s has executed but NOT archived. Please go to user interface to complete it\n",
           bl::util::IndentFlexible(), id);
      return;
    }
    if (st == "COMPLETED") {
      lineEnd();
      Info("%sTask %s has completed\n", bl::util::IndentFlexible(), id);
      return;
    }
    if (st == "FAILED" || st == "FAILING" || st == "ABORTED" || st == "STOPPED" || st == "CANCELING" ||
        st == "CANCELLED") {
      throw qz::fatal::TaskEnded(id, platform::term::Printable(st));
    }
    if (st == "IN_PROGRESS" && state) {
      for (const auto& step : state->CurrentSteps) {
        if (!step.Automated) {
          throw qz::fatal::ManualStep(id);
        }
      }
    }
    qz::SleepFor(std::chrono::milliseconds(2000));
    bl::util::Verbose("\n");
    state = poll();
  }
}

}  // namespace apply
