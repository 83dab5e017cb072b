/*
 * Implements the deploy and release server kinds on top of an HTTPServer reached through http(),
 * along with the deploy task summary. Each kind checks a document's apiVersion and fills missing
 * home folders into its metadata. It then sends, previews or generates documents under its own
 * path prefix. The two kinds follow tasks differently: the deploy kind polls until a final state,
 * printing a dot or redrawing a block-and-step summary each round and retrying 404 replies, while
 * the release kind makes one request with a fallback path. Every wait goes through SleepFor.
 */
#include "pkg/qz/server.h"

#include <algorithm>
#include <iterator>
#include <thread>

#include "blueprint-library/pkg/util/status.h"
#include "pkg/qz/fatal_error.h"
#include "platform/errors/errors.h"
#include "platform/gofmt/gofmt.h"
#include "platform/term/live.h"
#include "platform/term/term.h"
#include "platform/text/ascii.h"
#include "platform/url/url.h"
#include "yaml/encode.h"

namespace qz {

using bl::util::Info;
using bl::util::Verbose;
using platform::gofmt::Sprintf;
using platform::json::Value;

// The default blocks the calling thread for the full duration; both the poll interval and the 404
// retry pause pass through this one hook.
std::function<void(std::chrono::milliseconds)> SleepFor = [](std::chrono::milliseconds d) {
  std::this_thread::sleep_for(d);
};

namespace {

// Wait between two polls of a deploy task that is not yet in a final state.
constexpr auto kPollInterval = std::chrono::milliseconds(2000);
// Wait before each retry after a 404; kRetryPauseText is its printed form and has to be changed
// together with it.
constexpr auto kRetryPause = std::chrono::milliseconds(500);
constexpr const char* kRetryPauseText = "500ms";
// Retries after the first 404, so a task that stays missing costs four requests in all.
constexpr int kRetries = 3;

// A reply member of the expected JSON type, or null: values of another type count as absent.
const Value* Member(const Value& object, std::string_view key, Value::Kind kind) {
  // A non-object, such as an array element of another type, yields null, so callers can probe any
  // reply item without checking its type first.
  if (!object.IsObject()) return nullptr;
  const Value* v = object.Find(key);
  return v != nullptr && v->kind == kind ? v : nullptr;
}

// Same rule for a task's top-level members.
const Value* Member(const TaskTable& table, const std::string& key, Value::Kind kind) {
  auto it = table.find(key);
  return it != table.end() && it->second.kind == kind ? &it->second : nullptr;
}

// Absent, non-string and empty members all give "", so callers cannot tell them apart.
std::string Text(const Value& object, std::string_view key) {
  const Value* v = Member(object, key, Value::Kind::String);
  return v ? v->text : "";
}

// A reply's text as it may be printed.
std::string Shown(const Value& object, std::string_view key) { return platform::term::Printable(Text(object, key)); }

// A release id as a request path: its folders stay folders, but no element may
// climb, stay in place or carry a query.
std::string releaseIdPath(const std::string& id) {
  // Splits on every slash and checks each element, so a leading, trailing or doubled slash yields
  // an empty element and throws. For example, "Applications/R1" keeps its slash with each part
  // escaped, while "Applications/../R1" throws before any request is made.
  std::string path;
  size_t start = 0;
  while (true) {
    size_t slash = id.find('/', start);
    // For the last element the length is npos, which takes the rest of the id.
    std::string element = id.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (element.empty() || element == "." || element == "..") {
      throw platform::errors::Error(Sprintf("invalid task id %q", platform::term::Printable(id)));
    }
    // Escaping each element on its own keeps characters such as '?' or '#' inside the path, while
    // the separating slashes stay literal.
    path += (path.empty() ? "" : "/") + platform::url::PathEscape(element);
    if (slash == std::string::npos) return path;
    start = slash + 1;
  }
}

// Marshals the document through its UnmarshalledDocument base type.
std::string Yaml(const Document& doc) { return yaml::Marshal(static_cast<const UnmarshalledDocument&>(doc)); }

// An empty setting adds nothing, and a key that is already present stays as it is, even when its
// value is null.
void SetIfMissing(Document& doc, const char* key, const std::string& value) {
  if (value.empty() || doc.Metadata.contains(yaml::Value(key))) return;
  doc.Metadata.set(yaml::Value(key), yaml::Value(value));
}

}  // namespace

// A non-empty Zip takes precedence: it is handed to the server as is, and the document itself is
// not marshalled.
std::optional<Changes> sendDoc(HTTPServer& server, const std::string& path, Document& doc, const SCMInfo* scm) {
  if (!doc.Zip.empty()) {
    Verbose("\tdocument contains !file tags, sending ZIP file with YAML document and artifacts to server\n");
    return server.ApplyYamlZip(path, doc.Zip, scm);
  }
  return server.ApplyYamlDoc(path, Yaml(doc), scm);
}

// Always sends the marshalled YAML; a Zip set on the document plays no part in a preview.
models::PreviewResponse previewDoc(HTTPServer& server, const std::string& path, Document& doc) {
  return server.PreviewYamlDoc(path, Yaml(doc));
}

// ---- deploy kind ----

bool QZDeployServer::AcceptsDoc(const Document& doc) const { return doc.ApiVersion == "qz-deploy/v1"; }

// New keys are appended after the existing ones in this call order, and each empty home is
// skipped.
void QZDeployServer::PreprocessDoc(Document& doc) const {
  SetIfMissing(doc, "Applications-home", ApplicationsHome);
  SetIfMissing(doc, "Environments-home", EnvironmentsHome);
  SetIfMissing(doc, "Infrastructure-home", InfrastructureHome);
  SetIfMissing(doc, "Configuration-home", ConfigurationHome);
}

std::optional<Changes> QZDeployServer::SendDoc(Document& doc, const SCMInfo* scm) {
  return sendDoc(http(), "plovent/devops-as-code/apply", doc, scm);
}

models::PreviewResponse QZDeployServer::PreviewDoc(Document& doc) {
  return previewDoc(http(), "plovent/devops-as-code/preview", doc);
}

// The deploy kind sends only five switches, with permissions under the name globalPermissions, and
// ignores the CI name; %t writes each bool as true or false.
void QZDeployServer::GenerateDoc(const std::string& targetFile, const std::string& escapedPath, bool override,
                                 const GenerateSwitches& s, const std::string&) {
  std::string query =
      Sprintf("plovent/devops-as-code/generate?path=%s&globalPermissions=%t&users=%t&roles=%t&secrets=%t&defaults=%t",
              escapedPath, s.permissions, s.users, s.roles, s.secrets, s.defaults);
  http().GenerateYamlDoc(targetFile, query, override);
}

// Loops until a final state. COMPLETED, EXECUTED and DONE return nullopt, and the four failure
// states throw TaskEnded. Any other state, a missing one, or one that is not a string leads to
// another poll after kPollInterval, with no limit on rounds.
std::optional<models::TaskState> QZDeployServer::GetTaskStatus(const std::string& taskId) {
  Verbose("\n");
  // The whole id is escaped as a single path element, so a slash in it is escaped too, unlike
  // release ids.
  const std::string path = "plovent/tasks/v2/" + platform::url::PathEscape(taskId);
  const std::string shown = platform::term::Printable(taskId);
  platform::term::LiveRegion region(1);
  region.Start();
  for (;;) {
    TaskTable task;
    try {
      // A 404 gets up to kRetries further attempts; any other status, and any error that is not a
      // StatusError, propagates at once.
      task = http().TaskInfo(path);
    } catch (const StatusError& first) {
      if (first.Status() != 404) throw;
      Verbose("\n[Retry Logic] Task %s returned 404 during polling. Retrying (max %d attempts, %v apart)...\n", shown,
              kRetries, kRetryPauseText);
      // Holds the latest 404 so the final error can carry it as its cause, which the message then
      // shows after a colon.
      std::exception_ptr last = std::current_exception();
      bool found = false;
      // Stops at the first success. Here i counts retries, so a reply that arrives on the second
      // retry is reported as "found on retry 2".
      for (int i = 1; i <= kRetries && !found; ++i) {
        Verbose("Task %s returned 404, retry %d/%d after %v...\n", shown, i, kRetries, kRetryPauseText);
        SleepFor(kRetryPause);
        try {
          task = http().TaskInfo(path);
          Info("[Retry Logic] Task %s found on retry %d. Continuing.\n", shown, i);
          found = true;
        } catch (const StatusError& again) {
          if (again.Status() != 404) throw;
          last = std::current_exception();
        }
      }
      if (!found) throw platform::errors::Error(Sprintf("task %s not found after %d retries", shown, kRetries), last);
    }
    // In verbose mode the summary is redrawn in place each round; otherwise each poll prints one
    // dot.
    if (bl::util::VerboseMode) {
      region.Write(getDeployTaskSummary(task, taskId, http()));
    } else {
      Info(".");
    }
    const Value* state = Member(task, "state", Value::Kind::String);
    const std::string st = state ? state->text : "";
    // Must list exactly the states handled by the branches below, so the live region is stopped
    // before any of them prints or throws.
    static const char* const kFinal[] = {"COMPLETED", "EXECUTED", "DONE", "CANCELLED", "FAILED", "STOPPED", "ABORTED"};
    // The last summary is drawn before the closing line: drawn after it, its
    // redraw would erase that line from the screen.
    if (state && std::find(std::begin(kFinal), std::end(kFinal), st) != std::end(kFinal)) region.Stop();
    if (state && st == "COMPLETED") {
      Info("\n%sTask %s has completed\n", bl::util::IndentFlexible(), shown);
      return std::nullopt;
    }
    if (state && st == "EXECUTED") {
      Info("\n%sTask %s has executed but NOT archived. Please go to user interface to complete it\n",
           bl::util::IndentFlexible(), shown);
      return std::nullopt;
    }
    if (state && st == "DONE") {
      Info("\n%sTask %s has completed and been archived\n", bl::util::IndentFlexible(), shown);
      return std::nullopt;
    }
    if (state && (st == "CANCELLED" || st == "FAILED" || st == "STOPPED" || st == "ABORTED")) {
      throw fatal::TaskEnded(shown, platform::term::Printable(st));
    }
    // Reached only for states that are not final, so N polls ending in a final state sleep N-1
    // times.
    SleepFor(kPollInterval);
  }
}

// ---- release kind ----

bool QZReleaseServer::AcceptsDoc(const Document& doc) const { return doc.ApiVersion == "qz-release/v1"; }

// Only one key, "home", following the same rules as the deploy kind.
void QZReleaseServer::PreprocessDoc(Document& doc) const { SetIfMissing(doc, "home", Home); }

std::optional<Changes> QZReleaseServer::SendDoc(Document& doc, const SCMInfo* scm) {
  return sendDoc(http(), "devops-as-code/apply", doc, scm);
}

models::PreviewResponse QZReleaseServer::PreviewDoc(Document& doc) {
  return previewDoc(http(), "devops-as-code/preview", doc);
}

// Unlike the deploy kind, sends every switch and passes the escaped name as ciName.
void QZReleaseServer::GenerateDoc(const std::string& targetFile, const std::string& escapedPath, bool override,
                                  const GenerateSwitches& s, const std::string& escapedName) {
  std::string query = Sprintf(
      "devops-as-code/generate?path=%s&permissions=%t&users=%t&roles=%t&environments=%t&applications=%t&secrets=%t"
      "&defaults=%t&ciName=%s&templates=%t&workflows=%t&deliveryPatterns=%t&dashboards=%t&configurations=%t"
      "&settings=%t&riskProfiles=%t&variables=%t&notifications=%t&calendar=%t&triggers=%t&folderVersioning=%t",
      escapedPath, s.permissions, s.users, s.roles, s.environments, s.applications, s.secrets, s.defaults, escapedName,
      s.templates, s.workflows, s.deliveryPatterns, s.dashboards, s.configurations, s.settings, s.riskProfiles,
      s.variables, s.notifications, s.calendar, s.triggers, s.folderVersioning);
  http().GenerateYamlDoc(targetFile, query, override);
}

// Makes exactly one poll: the api/v1 path first, then the releases path on a 404 only. Any error
// from the fallback propagates, and an invalid id throws before any request.
std::optional<models::TaskState> QZReleaseServer::GetTaskStatus(const std::string& taskId) {
  TaskTable task;
  try {
    task = http().TaskInfo("api/v1/releases/" + releaseIdPath(taskId));
  } catch (const StatusError& e) {
    if (e.Status() != 404) throw;
    task = http().TaskInfo("releases/" + releaseIdPath(taskId));
  }
  models::TaskState state;
  // A step lacking title or status gets "", and automated counts only when it is the JSON value
  // true; a string such as "no" gives false.
  if (const Value* steps = Member(task, "currentSimpleTasks", Value::Kind::Array)) {
    for (const auto& step : steps->items) {
      models::CurrentStep current;
      current.Name = Text(step, "title");
      current.State = Text(step, "status");
      const Value* automated = Member(step, "automated", Value::Kind::Bool);
      current.Automated = automated != nullptr && automated->boolean;
      state.CurrentSteps.push_back(std::move(current));
    }
  }
  // Without a string status, State keeps its default.
  if (const Value* status = Member(task, "status", Value::Kind::String)) state.State = status->text;
  return state;
}

// ---- deploy task summary ----

std::string getStatusColor(const std::string& state) {
  // "[ERROR]" is listed so the markers inside failed step logs are drawn red.
  if (state == "DONE" || state == "EXECUTED") return bl::util::GreenColor(state);
  if (state == "FAILED" || state == "FAILING" || state == "[ERROR]") return bl::util::RedColor(state);
  if (state == "EXECUTING") return bl::util::CyanColor(state);
  return bl::util::WhiteColor(state);
}

std::string getDeployTaskSummary(const TaskTable& task, const std::string& taskId, HTTPServer& server) {
  const Value* block = Member(task, "block", Value::Kind::Object);
  const Value* blocks = block ? Member(*block, "blocks", Value::Kind::Array) : nullptr;
  if (blocks == nullptr) return "";
  // Top-level blocks sit eight spaces in, and each nesting level adds four.
  const std::string indent(8, ' ');
  std::string out = "\n" + indent + "\x1b[1m" + "Deployment summary:" + "\x1b[0m" + " \n";
  getBlocks(blocks->items, indent, taskId, server, out);
  return out;
}

// A phase item is marked by the string "true" in phase; a JSON boolean does not count. It is shown
// through its inner block, framed by a rule above and below. A plain block is shown directly and
// is followed by a rule only when a sibling comes after it. Either way its steps come next, then
// its own nested blocks one level deeper.
void getBlocks(const std::vector<Value>& blocks, const std::string& indent, const std::string& taskId,
               HTTPServer& server, std::string& out) {
  const std::string rule(40, '-');
  const std::string deeper = indent + "    ";
  // Stands in for a phase with no inner block, so its description, state and id all read as "".
  static const Value kEmpty = [] {
    Value v;
    v.kind = Value::Kind::Object;
    return v;
  }();
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Value& item = blocks[i];
    const Value* current = &item;
    if (Text(item, "phase") == "true") {
      const Value* own = Member(item, "block", Value::Kind::Object);
      current = own ? own : &kEmpty;
      out += indent + rule + "\n";
      out += indent + Shown(*current, "description") + ": " + getStatusColor(Shown(*current, "state")) + "\n";
      out += indent + rule + "\n";
      // Each block costs one more request, to fetch its steps.
      getSteps(server, taskId, Text(*current, "id"), deeper, out);
    } else {
      out += indent + Shown(item, "description") + ": " + getStatusColor(Shown(item, "state")) + "\n";
      getSteps(server, taskId, Text(item, "id"), deeper, out);
      if (i + 1 < blocks.size()) out += indent + rule + "\n";
    }
    if (const Value* inner = Member(*current, "blocks", Value::Kind::Array)) {
      getBlocks(inner->items, deeper, taskId, server, out);
    }
  }
}

// If the step request fails in any way, or the reply has no steps array, the steps are left out
// but the block's line already written stays.
void getSteps(HTTPServer& server, const std::string& taskId, const std::string& blockId, const std::string& indent,
              std::string& out) {
  TaskTable reply;
  try {
    reply = server.TaskInfo("plovent/tasks/v2/" + platform::url::PathEscape(taskId) + "/block/" +
                            platform::url::PathEscape(blockId));
  } catch (const std::exception&) {
    return;
  }
  const Value* steps = Member(reply, "steps", Value::Kind::Array);
  if (steps == nullptr) return;
  const std::string deeper = indent + "    ";
  for (const auto& step : steps->items) {
    std::string state = Shown(step, "state");
    out += indent + Shown(step, "description") + ": " + getStatusColor(state) + "\n";
    // Only a FAILED step shows its log. Every newline in the log is followed by the deeper indent
    // so continuation lines line up, and each "[ERROR]" marker is colored.
    if (state == "FAILED") {
      out += deeper + "Error output:" + "\n";
      std::string log = platform::text::ReplaceAll(Shown(step, "log"), "\n", "\n" + deeper);
      log = platform::text::ReplaceAll(log, "[ERROR]", getStatusColor("[ERROR]"));
      out += deeper + log + "\n";
    }
  }
}

}  // namespace qz
