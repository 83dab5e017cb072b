#include "pkg/apply/apply.h"

#include <gtest/gtest.h>

#include "blueprint-library/pkg/util/status.h"

namespace apply {
namespace {

std::shared_ptr<qz::SimpleHTTPServer> Server(const std::string& url, const std::string& product) {
  auto s = std::make_shared<qz::SimpleHTTPServer>();
  s->Url = platform::url::Parse(url);
  s->Product = product;
  return s;
}

std::string Printed(const std::optional<qz::Changes>& changes) {
  testing::internal::CaptureStdout();
  printChanges(changes);
  return testing::internal::GetCapturedStdout();
}

TEST(PrintChanges, LinksAndChangedIds) {
  bl::util::VerboseMode = false;
  EXPECT_EQ("", Printed(std::nullopt));
  qz::Changes c;
  c.Server = Server("http://user:secret@host:4516/qzd", "qz-deploy");
  c.Task = qz::TaskInfo{"T1", "Deploy A", true};
  c.Ids = std::vector<qz::ChangedIds>{{"CI", std::vector<std::string>{"A", "B"}, std::nullopt},
                                      {"PERMISSION", std::nullopt, std::vector<std::string>{"admins"}},
                                      {"TEMPLATE", std::vector<std::string>{"T"}, std::vector<std::string>{"U"}}};
  EXPECT_EQ(
      "    Deploy A started: http://user:xxxxx@host:4516/qzd/#/explorer?taskId=T1\n"
      "    Created CI A\n    Created CI B\n    Updated permissions for role admins\n"
      "    Created template T\n    Updated template U\n",
      Printed(c));

  qz::Changes r;
  r.Server = Server("http://host:5516/", "qz-release");
  r.Task = qz::TaskInfo{"Applications/Folder1/Release1", "Release", false};
  EXPECT_EQ("    Release created: http://host:5516/#/releases/Applications-Folder1-Release1\n", Printed(r));

  qz::Changes noServer;
  noServer.Task = qz::TaskInfo{"T", "x", true};
  EXPECT_EQ("", Printed(noServer));
}

TEST(FillInOnSuccessPolicy, ArchivesWithoutAConsole) {
  yaml::Mapping spec{{"onSuccessPolicy", "KEEP"}};
  testing::internal::CaptureStdout();  // standard output is then no console
  fillInOnSuccessPolicy(spec, Options{});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ("ARCHIVE", *spec.find("onSuccessPolicy")->get<std::string>());
}

}  // namespace
}  // namespace apply
