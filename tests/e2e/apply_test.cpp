// `qz apply` end to end: documents, custom tags and artifact ZIPs, printed changes
// and task following, against fake deploy and release servers on 127.0.0.1.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/fakes/fake_server.h"
#include "tests/kit/sandbox.h"

namespace {

using testkit::FakeServer;
using testkit::FatalText;
using testkit::Reply;

struct ZipItem {
  std::string name;
  std::string data;
  int filetype = 0;
  mode_t perm = 0;
  time_t mtime = 0;
};

std::vector<ZipItem> Unzip(const std::string& bytes) {
  std::vector<ZipItem> items;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(ARCHIVE_OK, archive_read_open_memory(a, bytes.data(), bytes.size()));
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    ZipItem item{archive_entry_pathname(e), "", static_cast<int>(archive_entry_filetype(e)), archive_entry_perm(e),
                 archive_entry_mtime(e)};
    char buf[8192];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) item.data.append(buf, static_cast<size_t>(n));
    items.push_back(item);
  }
  archive_read_free(a);
  return items;
}

class ApplyCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    box.write("cfg/config.yaml", "qz-deploy:\n  url: " + fake.url("/") +
                                     "\n  username: admin\n  password: pemko\n  authmethod: basic\n"
                                     "qz-release:\n  url: " +
                                     fake.url("") + "\n  username: admin\n  password: pemko\n  authmethod: basic\n");
  }
  testkit::RunResult Qz(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config", (box.root / "cfg/config.yaml").string(), "apply"});
    return box.qz(args);
  }
  std::string Url() const { return fake.url("/"); }

  testkit::Sandbox box;
  FakeServer fake;
};

TEST_F(ApplyCmd, DeployAndReleaseDocumentsWithTheirChanges) {
  fake.on("POST", "/plovent/devops-as-code/apply",
          Reply{200,
                R"({"changes":{"ids":[{"kind":"CI","created":["Applications/A","Applications/B"]},)"
                R"({"kind":"PERMISSION","updated":["admins"]},{"kind":"TEMPLATE","created":["T"]}],)"
                R"("task":{"id":"T1","description":"Deploy A","started":false}}})",
                {}});
  fake.on(
      "POST", "/devops-as-code/apply",
      Reply{200,
            R"({"changes":{"task":{"id":"Applications/Folder1/Release1","description":"Release","started":false}}})",
            {}});
  box.write("cwd/docs.yaml",
            "apiVersion: qz-deploy/v1\nkind: Applications\nspec:\n- name: A\n  type: core.Application\n"
            "---\napiVersion: qz-release/v1\nkind: Templates\nmetadata:\n  home: Old\nspec:\n- name: R\n");
  auto r = Qz({"-f", "docs.yaml", "--home", "Folder9"});
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      "[1/1] Applying docs.yaml\n"
      "    Deploy A created: " +
          Url() +
          "#/explorer?taskId=T1\n"
          "    Created CI Applications/A\n"
          "    Created CI Applications/B\n"
          "    Updated permissions for role admins\n"
          "    Created template T\n"
          "    Release created: " +
          Url() + "#/releases/Applications-Folder1-Release1\n",
      r.out);
  auto reqs = fake.requests();
  ASSERT_EQ(2U, reqs.size());
  EXPECT_EQ("text/vnd.yaml", reqs[0].header("Content-Type"));
  EXPECT_EQ("Basic YWRtaW46cGVta28=", reqs[0].header("Authorization"));
  EXPECT_EQ("kind: Applications\napiVersion: qz-deploy/v1\nspec:\n- name: A\n  type: core.Application\n", reqs[0].body);
  EXPECT_EQ("kind: Templates\napiVersion: qz-release/v1\nmetadata:\n  home: Folder9\nspec:\n- name: R\n", reqs[1].body);
}

TEST_F(ApplyCmd, TagsValuesAndArtifactZip) {
  std::string zipBody;
  fake.on("POST", "/plovent/devops-as-code/apply", [&](const testkit::Recorded& req) {
    zipBody = req.body;
    return Reply{200, "{}", {}};
  });
  box.write("home/.nuvemtra/a.qzvals", "host=home-host\nport=1\nuser=home\n");
  box.write("cwd/project/b.qzvals", "port=8080\n");
  box.write("cwd/project/lib/app.war", "WAR BYTES");
  box.write("cwd/project/b/app.war", "OTHER WAR");
  box.write("cwd/project/conf/a.txt", "a");
  box.write("cwd/project/conf/sub/b.txt", "bee");
  box.write("cwd/project/config/app.properties", "k=v\n");
  box.write("cwd/project/app.yaml",
            "apiVersion: qz-deploy/v1\nkind: Applications\nmetadata:\n  note: !value user\nspec:\n"
            "- name: A\n  url: !format \"jdbc:%host%:%port%/db 100%%\"\n  port: !value port\n"
            "  user: !value user\n  props: !source config/app.properties\n"
            "  artifacts:\n  - !file lib/app.war\n  - !file lib/./app.war\n  - !file b/app.war\n  - !file conf/\n");
  box.env("QZ_VALUE_user", "from-env");
  auto r = Qz({"-f", "project/app.yaml", "--values", "host=flag-host"});
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  auto reqs = fake.requests();
  ASSERT_EQ(1U, reqs.size());
  EXPECT_EQ("application/zip", reqs[0].header("Content-Type"));
  auto items = Unzip(zipBody);
  ASSERT_EQ(4U, items.size());
  EXPECT_EQ("1/app.war", items[0].name);
  EXPECT_EQ("WAR BYTES", items[0].data);
  EXPECT_LT(items[0].mtime, 315532800) << "DOS date and time zero, before 1980";
  EXPECT_EQ("2/app.war", items[1].name);
  EXPECT_EQ("OTHER WAR", items[1].data);
  EXPECT_EQ("3/conf", items[2].name);
  EXPECT_EQ("index.yaml", items[3].name);
  EXPECT_EQ(
      "kind: Applications\napiVersion: qz-deploy/v1\nmetadata:\n  note: !value user\nspec:\n"
      "- artifacts:\n  - !file 1/app.war\n  - !file 1/app.war\n  - !file 2/app.war\n  - !file 3/conf\n"
      "  name: A\n  port: \"8080\"\n  props: |\n    k=v\n  url: jdbc:flag-host:8080/db 100%\n  user: from-env\n",
      items[3].data);
  auto inner = Unzip(items[2].data);
  std::vector<std::string> names;
  for (const auto& i : inner) names.push_back(i.name);
  EXPECT_EQ((std::vector<std::string>{"a.txt", "sub/", "sub/b.txt"}), names);
  EXPECT_EQ("bee", inner[2].data);
  EXPECT_NE(0, inner[0].mtime);
  EXPECT_TRUE(std::filesystem::is_empty(box.tmp)) << "the temporary ZIP is removed";
}

TEST_F(ApplyCmd, FailuresEndWithTheDocumentMessage) {
  fake.on("POST", "/plovent/devops-as-code/apply", Reply{200, "{}", {}});
  struct Case {
    std::string doc, message;
  };
  const Case cases[] = {
      {"apiVersion: qz-other/v1\nkind: X\n", "unknown apiVersion: qz-other/v1"},
      {"kind: X\nspec:\n  a: !file lib/app.war\n", "apiVersion missing"},
      {"apiVersion: qz-deploy/v1\nkind: X\nspec:\n  a: !value missing\n", "No value found for !value missing"},
      {"apiVersion: qz-deploy/v1\nkind: X\nspec:\n  a: !expr 1+1\n", "unknown tag !expr 1+1"},
      {"apiVersion: qz-deploy/v1\nkind: X\nspec:\n  a: !file /etc/passwd\n",
       "absolute path is not allowed in !file tag: /etc/passwd\n"},
  };
  box.write("cwd/lib/app.war", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    box.write("cwd/bad.yaml", "apiVersion: qz-deploy/v1\nkind: First\n---\n" + c.doc);
    auto r = Qz({"-f", "bad.yaml"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(FatalText("    Error while processing YAML document at line 4 of QZ YAML file " +
                        (box.cwd / "bad.yaml").string() + ":\n    " + c.message + "\n"),
              r.err);
    EXPECT_TRUE(std::filesystem::is_empty(box.tmp));
  }
  EXPECT_EQ(std::size(cases), fake.requests().size()) << "documents before the failure stay applied";
}

TEST_F(ApplyCmd, ServerErrorTable) {
  // A long problem is wrapped into even lines, not filled greedily (30/25/6).
  fake.on("POST", "/plovent/devops-as-code/apply",
          Reply{400,
                R"({"errors":{"validation":[{"ciId":"Applications/A","propertyName":"url",)"
                R"("message":"The value of property url must be a valid address of the server"}]}})",
                {}});
  box.write("cwd/a.yaml", "apiVersion: qz-deploy/v1\nkind: X\n");
  auto r = Qz({"-f", "a.yaml"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      FatalText("    Error while processing YAML document at line 1 of QZ YAML file " + (box.cwd / "a.yaml").string() +
                ":\n    \n    Validation failed for the following CIs:\n\n    "
                "        ID       | PROPERTY |        PROBLEM         \n    "
                "-----------------+----------+------------------------\n    "
                "  Applications/A | url      | The value of property  \n    "
                "                 |          | url must be a valid    \n    "
                "                 |          | address of the server  \n    \n"),
      r.err);
}

TEST_F(ApplyCmd, DeployTaskFollowedToItsEnd) {
  fake.on("POST", "/plovent/devops-as-code/apply",
          Reply{200, R"({"changes":{"task":{"id":"T1","description":"Deploy A","started":true}}})", {}});
  std::atomic<int> polls{0};
  fake.on("GET", "/plovent/tasks/v2/T1", [&](const testkit::Recorded&) {
    int n = ++polls;
    if (n == 1) return Reply{404, "", {}};
    return Reply{200, n < 3 ? R"({"state":"EXECUTING"})" : R"({"state":"EXECUTED"})", {}};
  });
  box.write("cwd/a.yaml", "apiVersion: qz-deploy/v1\nkind: Deployment\nspec:\n  onSuccessPolicy: KEEP\n");
  auto r = Qz({"-f", "a.yaml"});
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      "[1/1] Applying a.yaml\n"
      "    Deploy A started: " +
          Url() +
          "#/explorer?taskId=T1\n"
          "    Waiting for task T1 to finish\n\n"
          "    [Retry Logic] Task T1 found on retry 1. Continuing.\n"
          "..\n    Task T1 has executed but NOT archived. Please go to user interface to complete it\n",
      r.out);
  auto reqs = fake.requests();
  EXPECT_EQ("kind: Deployment\napiVersion: qz-deploy/v1\nspec:\n  onSuccessPolicy: ARCHIVE\n", reqs[0].body)
      << "output is not a console";
  EXPECT_EQ("application/json", reqs[1].header("Accept"));
}

TEST_F(ApplyCmd, DeployTaskFailedAndDetach) {
  fake.on("POST", "/plovent/devops-as-code/apply",
          Reply{200, R"({"changes":{"task":{"id":"T2","description":"Deploy","started":true}}})", {}});
  fake.on("GET", "/plovent/tasks/v2/T2", Reply{200, R"({"state":"FAILED"})", {}});
  box.write("cwd/a.yaml", "apiVersion: qz-deploy/v1\nkind: X\n");
  auto r = Qz({"-f", "a.yaml"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("\n    Unable to complete the task T2 automatically as it's state became FAILED.\n"), r.err);

  r = Qz({"-f", "a.yaml", "-d"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("[1/1] Applying a.yaml\n    Deploy started: " + Url() +
                "#/explorer?taskId=T2\n"
                "    Go to the user interface to follow task T2\n",
            r.out);
}

TEST_F(ApplyCmd, ReleaseTaskFallbackAndManualStep) {
  fake.on("POST", "/devops-as-code/apply",
          Reply{200, R"({"changes":{"task":{"id":"Applications/R1","description":"Release","started":true}}})", {}});
  fake.on("GET", "/releases/Applications/R1", Reply{200, R"({"status":"COMPLETED"})", {}});
  box.write("cwd/r.yaml", "apiVersion: qz-release/v1\nkind: X\n");
  auto r = Qz({"-f", "r.yaml"});
  EXPECT_EQ("", r.err);
  EXPECT_EQ("[1/1] Applying r.yaml\n    Release started: " + Url() +
                "#/releases/Applications-R1\n"
                "    Waiting for task Applications/R1 to finish\n\n    .\n    Task Applications/R1 has completed\n",
            r.out);

  fake.on(
      "GET", "/releases/Applications/R1",
      Reply{200,
            R"({"status":"IN_PROGRESS","currentSimpleTasks":[{"title":"Gate","status":"PENDING","automated":false}]})",
            {}});
  r = Qz({"-f", "r.yaml"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      FatalText("\n    Unable to complete the task (Applications/R1) automatically as it's current active step is "
                "manual.\n"),
      r.err);
}

TEST_F(ApplyCmd, FlagChecks) {
  auto r = Qz({});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("required flag(s) \"file\" not set")) << r.err;
  r = Qz({"-f", "x.yaml", "--home", ""});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("home parameter cannot be empty\n"), r.err);
  r = Qz({"-f", "x.yaml", "--home", "/"});
  EXPECT_EQ(FatalText("home cannot be used to apply to special global path \"/\", a folder must be specified\n"),
            r.err);
}

}  // namespace

namespace {

// The screen a terminal would show after the output: cursor-up and erase-line
// sequences applied.
std::vector<std::string> Screen(const std::string& out) {
  std::vector<std::string> lines(1);
  size_t row = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 4, "\x1b[1A") == 0) {
      if (row > 0) --row;
      i += 3;
    } else if (out.compare(i, 4, "\x1b[2K") == 0) {
      lines[row].clear();
      i += 3;
    } else if (out[i] == '\n') {
      ++row;
      if (row == lines.size()) lines.emplace_back();
    } else {
      lines[row] += out[i];
    }
  }
  return lines;
}

TEST_F(ApplyCmd, VerboseDeploySummaryRedrawnInPlace) {
  fake.on("POST", "/plovent/devops-as-code/apply",
          Reply{200, R"({"changes":{"task":{"id":"T5","description":"Deploy","started":true}}})", {}});
  std::atomic<int> polls{0};
  fake.on("GET", "/plovent/tasks/v2/T5", [&](const testkit::Recorded&) {
    bool last = ++polls >= 2;
    std::string state = last ? "EXECUTED" : "EXECUTING";
    return Reply{200,
                 R"({"state":")" + state + R"(","block":{"blocks":[{"description":"Deploy app","state":")" + state +
                     R"(","id":"0_1"}]}})",
                 {}};
  });
  fake.on("GET", "/plovent/tasks/v2/T5/block/0_1",
          Reply{200, R"({"steps":[{"description":"Copy files","state":"DONE"}]})", {}});
  box.write("cwd/a.yaml", "apiVersion: qz-deploy/v1\nkind: X\n");
  auto r = Qz({"-v", "-f", "a.yaml"});
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  auto screen = Screen(r.out);
  std::string shown;
  for (const auto& line : screen) shown += line + "\n";
  EXPECT_EQ(1U, std::count(screen.begin(), screen.end(), "        \x1b[1mDeployment summary:\x1b[0m ")) << shown;
  EXPECT_NE(std::string::npos, shown.find("        Deploy app: \x1b[1;32mEXECUTED\x1b[0m\n"
                                          "            Copy files: \x1b[1;32mDONE\x1b[0m\n"))
      << shown;
  EXPECT_EQ(std::string::npos, shown.find("EXECUTING")) << "the first summary was replaced";
  EXPECT_NE(std::string::npos, shown.find("        Task T5 has executed but NOT archived.")) << shown;
}

TEST_F(ApplyCmd, OneLoginPerProductAndLogoutOnlyAtANormalEnd) {
  box.write("cfg/config.yaml", "qz-deploy:\n  url: " + fake.url("/") +
                                   "\n  username: admin\n  password: pemko\n  authmethod: http\n"
                                   "qz-release:\n  url: " +
                                   fake.url("/") + "\n  username: admin\n  password: pemko\n  authmethod: http\n");
  fake.on("POST", "/login", Reply{200, "", {{"Set-Cookie", "SESSION_QZD=d1"}, {"Set-Cookie", "JSESSIONID=r1"}}});
  fake.on("GET", "/logout", Reply{200, "", {}});
  fake.on("POST", "/plovent/devops-as-code/apply", Reply{200, "{}", {}});
  fake.on("POST", "/devops-as-code/apply", Reply{200, "{}", {}});
  box.write("cwd/a.yaml",
            "apiVersion: qz-deploy/v1\nkind: X\n---\napiVersion: qz-deploy/v1\nkind: Y\n---\n"
            "apiVersion: qz-release/v1\nkind: Z\n");
  auto r = Qz({"-f", "a.yaml"});
  EXPECT_EQ(0, r.status) << r.err;
  auto lines = fake.lines();
  EXPECT_EQ(2, std::count(lines.begin(), lines.end(), "POST /login"));
  EXPECT_EQ(2, std::count(lines.begin(), lines.end(), "GET /logout"));

  box.write("cwd/b.yaml",
            "apiVersion: qz-deploy/v1\nkind: X\n---\napiVersion: qz-deploy/v1\nkind: Y\nspec:\n  a: !bad x\n");
  size_t before = fake.lines().size();
  r = Qz({"-f", "b.yaml"});
  EXPECT_EQ(1, r.status);
  lines = fake.lines();
  EXPECT_EQ((std::vector<std::string>{"POST /login", "POST /plovent/devops-as-code/apply"}),
            std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()));
}

TEST_F(ApplyCmd, DeploymentAtAConsoleKeepsItsPolicy) {
  fake.on("POST", "/plovent/devops-as-code/apply", Reply{200, "{}", {}});
  box.write("cwd/d.yaml", "apiVersion: qz-deploy/v1\nkind: Deployment\nspec:\n  onSuccessPolicy: KEEP\n");
  std::string config = (box.root / "cfg/config.yaml").string();
  for (bool nonInteractive : {false, true}) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(box.cwd.c_str()) != 0) _exit(127);
      std::vector<std::string> args = {QZ_BINARY, "--config", config, "apply", "-f", "d.yaml"};
      if (nonInteractive) args.push_back("--non-interactive");
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::vector<std::string> env = {"HOME=" + box.home.string(), "TMPDIR=" + box.tmp.string(), "PATH=/usr/bin:/bin",
                                      "HTTP_PROXY=http://127.0.0.1:1"};
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    char buf[4096];
    while (read(master, buf, sizeof buf) > 0) {}
    int st = 0;
    waitpid(pid, &st, 0);
    close(master);
    EXPECT_EQ(0, WEXITSTATUS(st));
  }
  auto reqs = fake.requests();
  ASSERT_EQ(2U, reqs.size());
  EXPECT_EQ("kind: Deployment\napiVersion: qz-deploy/v1\nspec:\n  onSuccessPolicy: KEEP\n", reqs[0].body);
  EXPECT_EQ("kind: Deployment\napiVersion: qz-deploy/v1\nspec:\n  onSuccessPolicy: ARCHIVE\n", reqs[1].body);
}

}  // namespace

namespace {

TEST_F(ApplyCmd, SourceControlFacts) {
  fake.on("POST", "/plovent/devops-as-code/apply", Reply{200, "{}", {}});
  box.write("cwd/repo/app.yaml", "apiVersion: qz-deploy/v1\nkind: X\n");
  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", (box.cwd / "repo").string()});
    testkit::RunOptions o;
    o.env = {{"GIT_AUTHOR_NAME", "Ann"},
             {"GIT_AUTHOR_EMAIL", "ann@example.com"},
             {"GIT_COMMITTER_NAME", "Ann"},
             {"GIT_COMMITTER_EMAIL", "ann@example.com"},
             {"GIT_AUTHOR_DATE", "2024-01-02T03:04:05+01:00"},
             {"GIT_COMMITTER_DATE", "2024-01-02T03:04:05+01:00"}};
    auto r = testkit::Run(args, o);
    ASSERT_EQ(0, r.status) << r.err;
  };
  git({"init", "-q"});
  git({"remote", "add", "origin", "https://user:token@git.example.com/team/repo.git"});
  git({"add", "app.yaml"});
  git({"commit", "-q", "-m", "First line\n\nbody"});
  auto r = Qz({"-s", "-f", "repo/app.yaml"});
  EXPECT_EQ(0, r.status) << r.err;
  auto reqs = fake.requests();
  ASSERT_EQ(1U, reqs.size());
  EXPECT_EQ("git", reqs[0].header("X-Nuvemtra-Scm-Type"));
  EXPECT_EQ("app.yaml", reqs[0].header("X-Nuvemtra-Scm-Filename"));
  EXPECT_EQ("Ann <ann@example.com>", reqs[0].header("X-Nuvemtra-Scm-Author"));
  EXPECT_EQ("Rmlyc3QgbGluZQ==", reqs[0].header("X-Nuvemtra-Scm-Message"));
  EXPECT_EQ("https://git.example.com/team/repo.git", reqs[0].header("X-Nuvemtra-Scm-Remote"));
  EXPECT_EQ(40U, reqs[0].header("X-Nuvemtra-Scm-Commit").size());

  box.write("cwd/repo/app.yaml", "apiVersion: qz-deploy/v1\nkind: Changed\n");
  r = Qz({"-s", "-f", "repo/app.yaml"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(1U, fake.requests().size()) << "nothing sent from a dirty tree";
  r = Qz({"-s", "-p", "-f", "repo/app.yaml"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(2U, fake.requests().size());
  r = Qz({"-f", "repo/app.yaml"});
  EXPECT_FALSE(fake.requests().back().has("X-Nuvemtra-Scm-Type"));

  // A remote written the short way loses its user part as well.
  git({"remote", "set-url", "origin", "deploy-tok@git.example.com:team/repo.git"});
  r = Qz({"-s", "-p", "-v", "-f", "repo/app.yaml"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("git.example.com:team/repo.git", fake.requests().back().header("X-Nuvemtra-Scm-Remote"));
  EXPECT_EQ(std::string::npos, r.out.find("deploy-tok")) << r.out;
}

}  // namespace
