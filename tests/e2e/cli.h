#pragma once
// Runs the built qz as a user would: a private home and working folder, no QZ_*
// variables, and proxies that lead to a closed loopback port, so nothing leaves the
// machine. Outputs are compared with golden files after the temporary folders are
// written as $HOME and $WORK.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/kit/run.h"

namespace e2e {

// Options of a run in `cwd` with exactly the environment `env` (PATH kept unless given).
inline testkit::RunOptions CleanRun(const std::filesystem::path& cwd, const std::map<std::string, std::string>& env) {
  testkit::RunOptions o;
  o.cwd = cwd;
  o.env = env;
  o.clean_env = true;
  return o;
}

inline std::filesystem::path GoldenDir() { return std::filesystem::path(QZ_SOURCE_DIR) / "tests/fixtures/golden"; }

struct Qz {
  testkit::TempDir home;
  testkit::TempDir work;
  std::map<std::string, std::string> env;

  Qz() {
    env["HOME"] = home.path().string();
    env["HTTP_PROXY"] = "http://127.0.0.1:1";
    env["HTTPS_PROXY"] = "http://127.0.0.1:1";
  }
  // A configuration file at the default place, so run steps find one.
  void PrepareConfig(const std::string& text = "qz-deploy:\n  url: http://127.0.0.1:1/\n") {
    home.Write(".nuvemtra/config.yaml", text);
  }
  testkit::RunResult Run(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) const {
    args.insert(args.begin(), QZ_BINARY);
    auto e = env;
    for (auto& [k, v] : extra) e[k] = v;
    testkit::RunResult r = testkit::Run(args, CleanRun(work.path(), e));
    r.out = Placeholders(r.out);
    r.err = Placeholders(r.err);
    return r;
  }
  std::string Placeholders(std::string s) const {
    for (auto [from, to] : {std::pair{work.path().string(), std::string("$WORK")},
                            std::pair{home.path().string(), std::string("$HOME")}}) {
      for (size_t p; (p = s.find(from)) != std::string::npos;) s.replace(p, from.size(), to);
    }
    return s;
  }
};

// The golden file's text, with ${CliVersion} and ${DownloadUrl} filled in. With
// QZ_UPDATE_GOLDEN set, the actual text is written back instead (placeholders restored).
inline std::string Golden(const std::string& name, const std::string& actual) {
  auto path = GoldenDir() / name;
  auto fill = [](std::string s, bool reverse) {
    std::pair<std::string, std::string> subs[] = {{"${CliVersion}", QZ_CLI_VERSION},
                                                  {"${DownloadUrl}", QZ_CLI_DOWNLOAD_URL}};
    for (auto& [ph, val] : subs) {
      const std::string& from = reverse ? val : ph;
      const std::string& to = reverse ? ph : val;
      for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
    }
    return s;
  };
  if (getenv("QZ_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << fill(actual, true);
    return actual;
  }
  return fill(testkit::ReadFile(path), false);
}

// The colours of a fatal message around its text.
inline std::string FatalText(const std::string& text) { return "\x1b[1;33m\x1b[1;31m" + text + "\x1b[0m\x1b[0m"; }

}  // namespace e2e
