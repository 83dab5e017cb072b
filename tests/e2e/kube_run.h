#pragma once
// What the end-to-end tests of `qz kube` and `qz op` share: the built qz in a
// sandbox with the fixture installation blueprints (tests/fixtures/kube), fake
// kubectl, helm, yq and keytool, and the checks that hold for every run: no
// secret in any argument or output, no temporary manifest or keystore left behind,
// nothing that changes the cluster in a dry run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kit/fake_bin.h"
#include "tests/kit/sandbox.h"

namespace kube {

namespace fs = std::filesystem;

inline const fs::path kFixtures = fs::path(QZ_SOURCE_DIR) / "tests/fixtures/kube";

inline std::string Cyan(const std::string& s) { return "\x1b[1;36m" + s + "\x1b[0m"; }
inline std::string Green(const std::string& s) { return "\x1b[1;32m" + s + "\x1b[0m"; }

// The values the fixtures and the fakes hand out as secrets.
inline const std::vector<std::string> kSecrets = {"ks-pass-42",           "db-secret-7",  "runner-pass-3",
                                                  "admin-pw-9",           "tok-SECRET-1", "KEYSTORE-BYTES",
                                                  "S0VZU1RPUkUtQllURVM=", "pg-secret-9",  "quarnyle"};

// What every run needs of the fakes: a current context, a yq that is new enough,
// the CRDs of both operators, and a keytool that writes its keystore.
inline const char* kBaseRules = R"(
  {"prog": "kubectl", "args": ["config", "current-context"], "stdout": "test-ctx\n"},
  {"prog": "yq", "args": ["--version"], "stdout": "yq (https://example.test/) version v4.44.1\n"},
  {"prog": "kubectl", "args": ["get", "crd", "-n", "**"],
   "stdout": "ormivodeploys.deploy.nuvemtra.com\normivoreleases.release.nuvemtra.com\n"},
  {"prog": "keytool", "args": ["-genseckey", "**"], "write_after": {"arg": "-keystore", "data": "KEYSTORE-BYTES"}})";

inline std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The output after the application blueprint's summary table (which goes to
// standard output whatever the quiet switch says), without the lines of the
// readiness waits that report their elapsed time.
inline std::string AfterSummary(const std::string& out) {
  std::string rest = out;
  if (const auto table = out.rfind("\n\t -"); table != std::string::npos) {
    const auto end = out.find('\n', table + 1);
    rest = end == std::string::npos ? "" : out.substr(end + 1);
  } else if (out.starts_with("\t -")) {
    rest = out.substr(out.find('\n') + 1);
  }
  return std::regex_replace(rest, std::regex("[^\n]* reached condition [^\n]* in [^\n]*\n"), "");
}

class KubeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    box.write("home/.nuvemtra/config.yaml", "qz-deploy:\n  url: http://127.0.0.1:1/\n");
    box.useFakes(bin);
    rules("");
  }

  // The test's own rules first (the first match answers), then the base rules.
  void rules(const std::string& own) { bin.rules("[" + own + (own.empty() ? "" : ",") + kBaseRules + "]"); }

  // A fixture answers file with more lines after it, written into the sandbox.
  std::string answers(const std::string& fixture, const std::string& extra = "") {
    return box
        .write("answers/" + std::to_string(++answerFiles) + "-" + fixture,
               Slurp(kFixtures / "answers" / fixture) + extra)
        .string();
  }
  std::string repo() const { return (kFixtures / "repo").string(); }

  // `qz <tree> <cmd> --repo <fixture> --answers <file> [--skip-prompts] <more>`.
  testkit::RunResult run(const std::string& tree, const std::string& cmd, const std::string& answersFile,
                         std::vector<std::string> more = {}, bool skipPrompts = true) {
    std::vector<std::string> args = {tree, cmd, "--repo", repo(), "--answers", answersFile};
    if (skipPrompts) args.push_back("--skip-prompts");
    args.insert(args.end(), more.begin(), more.end());
    return box.qz(args);
  }

  std::string wd() const { return fs::canonical(box.cwd).string(); }
  static std::string runFolder(const std::string& type, const std::string& ns, const std::string& stamp) {
    return "ormivo/" + type + "/" + ns + "/" + stamp + "/kubernetes";
  }
  std::string read(const std::string& rel) const { return Slurp(box.cwd / rel); }

  // The argument lines of the program's calls whose first argument is one of `verbs`.
  std::vector<std::string> linesOf(const std::string& prog, std::vector<std::string> verbs) const {
    std::vector<std::string> out;
    for (const auto& c : bin.calls(prog)) {
      if (!c.argv.empty() && std::find(verbs.begin(), verbs.end(), c.argv[0]) != verbs.end()) out.push_back(c.line());
    }
    return out;
  }

  // Calls that would change the cluster: kubectl apply, create (but a client-side
  // dry run), delete, patch; helm install, upgrade, uninstall without --dry-run.
  // Calls before the `from`th are left out.
  std::vector<std::string> clusterChanges(std::size_t from = 0) const {
    std::vector<std::string> out;
    const auto calls = bin.calls();
    for (std::size_t i = from; i < calls.size(); ++i) {
      const auto& c = calls[i];
      if (c.argv.empty()) continue;
      const auto has = [&](const std::string& a) { return std::find(c.argv.begin(), c.argv.end(), a) != c.argv.end(); };
      const std::string& verb = c.argv[0];
      const bool changes =
          (c.prog == "kubectl" && (verb == "apply" || verb == "delete" || verb == "patch" ||
                                   (verb == "create" && !has("--dry-run=client")))) ||
          (c.prog == "helm" && (verb == "install" || verb == "upgrade" || verb == "uninstall") && !has("--dry-run"));
      if (changes) out.push_back(c.prog + " " + c.line());
    }
    return out;
  }

  void expectNoSecrets(const testkit::RunResult& r) const {
    for (const auto& secret : kSecrets) {
      EXPECT_EQ(std::string::npos, r.out.find(secret)) << secret << " in the output:\n" << r.out;
      EXPECT_EQ(std::string::npos, r.err.find(secret)) << secret << " in the errors:\n" << r.err;
      for (const auto& c : bin.calls()) {
        EXPECT_EQ(std::string::npos, c.line().find(secret)) << secret << " in: " << c.prog << " " << c.line();
      }
    }
  }

  // No temporary manifest in the temporary folder, no keystore anywhere.
  void expectNoLeftovers() const {
    for (const auto& e : fs::recursive_directory_iterator(box.root)) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(name.starts_with("resource-")) << e.path();
      EXPECT_NE("repository-keystore.jceks", name) << e.path();
    }
  }

  static mode_t modeOf(const fs::path& p) { return static_cast<mode_t>(fs::status(p).permissions() & fs::perms::mask); }

  // Every per-run folder (ormivo/<type>/<namespace>/<stamp>) and the folders below
  // it are 0700, every file in them 0600; so are the answers files beside them.
  void expectPrivateRunFolders() const {
    int perRun = 0;
    const fs::path root = box.cwd / "ormivo";
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      const auto st = fs::symlink_status(it->path());
      const auto mode = static_cast<unsigned>(st.permissions() & fs::perms::mask);
      const int depth = it.depth();  // 0: <type> or an answers file, 2: <stamp>
      if (fs::is_regular_file(st) && (depth == 0 || depth > 2)) {
        EXPECT_EQ(0600u, mode) << std::oct << mode << " " << it->path();
      }
      if (fs::is_directory(st) && depth >= 2) {
        EXPECT_EQ(0700u, mode) << std::oct << mode << " " << it->path();
      }
      perRun += depth == 2 ? 1 : 0;
    }
    EXPECT_LT(0, perRun);
  }

  testkit::Sandbox box;
  testkit::FakeBin bin;
  int answerFiles = 0;
};

}  // namespace kube
