#pragma once
// The two kinds of server behind one interface: which documents each handles, the
// metadata defaults it adds, sending, previewing, generating and following tasks.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/models/models.h"
#include "pkg/qz/document.h"
#include "pkg/qz/http.h"
#include "pkg/qz/scm.h"

namespace qz {

// The switches of a generation request, each sent as "true" or "false".
struct GenerateSwitches {
  bool permissions = false;
  bool users = false;
  bool roles = false;
  bool environments = false;
  bool applications = false;
  bool secrets = false;
  bool defaults = false;
  bool templates = false;
  bool workflows = false;
  bool deliveryPatterns = false;
  bool dashboards = false;
  bool configurations = false;
  bool settings = false;
  bool riskProfiles = false;
  bool variables = false;
  bool notifications = false;
  bool calendar = false;
  bool triggers = false;
  bool folderVersioning = false;
};

class QZServer {
 public:
  virtual ~QZServer() = default;
  virtual bool AcceptsDoc(const Document& doc) const = 0;
  // The path and name come already escaped for a query.
  virtual void GenerateDoc(const std::string& targetFile, const std::string& escapedPath, bool override,
                           const GenerateSwitches& switches, const std::string& escapedName) = 0;
  // The release kind gives one poll's state; the deploy kind follows the task to
  // its end and gives none.
  virtual std::optional<models::TaskState> GetTaskStatus(const std::string& taskId) = 0;
  virtual void PreprocessDoc(Document& doc) const = 0;
  virtual models::PreviewResponse PreviewDoc(Document& doc) = 0;
  virtual std::optional<Changes> SendDoc(Document& doc, const SCMInfo* scm) = 0;
};

// The deploy server kind: its server and the folders new items go into.
class QZDeployServer : public QZServer {
 public:
  SimpleHTTPServer Server;
  std::string ApplicationsHome;
  std::string ConfigurationHome;
  std::string EnvironmentsHome;
  std::string InfrastructureHome;
  // Where the requests go: Server, unless another transport was put in its place.
  std::shared_ptr<HTTPServer> Transport;

  QZDeployServer() = default;
  QZDeployServer(SimpleHTTPServer server, std::string applicationsHome, std::string configurationHome,
                 std::string environmentsHome, std::string infrastructureHome)
      : Server(std::move(server)),
        ApplicationsHome(std::move(applicationsHome)),
        ConfigurationHome(std::move(configurationHome)),
        EnvironmentsHome(std::move(environmentsHome)),
        InfrastructureHome(std::move(infrastructureHome)) {}
  HTTPServer& http() { return Transport ? *Transport : Server; }

  bool AcceptsDoc(const Document& doc) const override;
  void GenerateDoc(const std::string& targetFile, const std::string& escapedPath, bool override,
                   const GenerateSwitches& switches, const std::string& escapedName) override;
  std::optional<models::TaskState> GetTaskStatus(const std::string& taskId) override;
  void PreprocessDoc(Document& doc) const override;
  models::PreviewResponse PreviewDoc(Document& doc) override;
  std::optional<Changes> SendDoc(Document& doc, const SCMInfo* scm) override;
};

// The release server kind: its server and the folder new items go into.
class QZReleaseServer : public QZServer {
 public:
  SimpleHTTPServer Server;
  std::string Home;
  std::shared_ptr<HTTPServer> Transport;

  QZReleaseServer() = default;
  QZReleaseServer(SimpleHTTPServer server, std::string home) : Server(std::move(server)), Home(std::move(home)) {}
  HTTPServer& http() { return Transport ? *Transport : Server; }

  bool AcceptsDoc(const Document& doc) const override;
  void GenerateDoc(const std::string& targetFile, const std::string& escapedPath, bool override,
                   const GenerateSwitches& switches, const std::string& escapedName) override;
  std::optional<models::TaskState> GetTaskStatus(const std::string& taskId) override;
  void PreprocessDoc(Document& doc) const override;
  models::PreviewResponse PreviewDoc(Document& doc) override;
  std::optional<Changes> SendDoc(Document& doc, const SCMInfo* scm) override;
};

std::optional<Changes> sendDoc(HTTPServer& server, const std::string& path, Document& doc, const SCMInfo* scm);
models::PreviewResponse previewDoc(HTTPServer& server, const std::string& path, Document& doc);

// The verbose summary of a deploy task's blocks and steps; "" without blocks.
std::string getDeployTaskSummary(const TaskTable& task, const std::string& taskId, HTTPServer& server);
void getBlocks(const std::vector<platform::json::Value>& blocks, const std::string& indent, const std::string& taskId,
               HTTPServer& server, std::string& out);
void getSteps(HTTPServer& server, const std::string& taskId, const std::string& blockId, const std::string& indent,
              std::string& out);
std::string getStatusColor(const std::string& state);

// The waits between polls; tests replace it.
extern std::function<void(std::chrono::milliseconds)> SleepFor;

}  // namespace qz
