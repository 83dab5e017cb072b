/*
 * Builds a private folder tree and an environment from scratch, then runs the program, or any
 * other, inside them through Run with clean_env, so the child gets exactly env_ and no inherited
 * variable besides it. Tests adjust env_ through env() and useFakes before running. OfflineEnv
 * applies the same proxy variables to this process, saving each old value and putting it back on
 * destruction.
 */
#include "tests/kit/sandbox.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "tests/fakes/raw_proxy.h"
#include "tests/kit/fake_bin.h"

namespace testkit {

std::map<std::string, std::string> OfflineProxyVariables() {
  // All four variables share one port from ClosedPort.
  std::string proxy = "http://127.0.0.1:" + std::to_string(ClosedPort());
  return {{"HTTP_PROXY", proxy}, {"HTTPS_PROXY", proxy}, {"http_proxy", proxy}, {"https_proxy", proxy}};
}

Sandbox::Sandbox(std::filesystem::path program) : program_(std::move(program)) {
  root = dir_.path();
  home = root / "home";
  cwd = root / "cwd";
  tmp = root / "tmp";
  for (const auto& d : {home, cwd, tmp}) std::filesystem::create_directories(d);
  const char* path = std::getenv("PATH");
  env_ = OfflineProxyVariables();
  // Falls back to /usr/bin:/bin when this process has no PATH.
  env_["PATH"] = path ? path : "/usr/bin:/bin";
  env_["LANG"] = "C.UTF-8";
  env_["HOME"] = home.string();
  env_["TMPDIR"] = tmp.string();
}

void Sandbox::env(std::string name, std::optional<std::string> value) {
  if (value) {
    env_[name] = *value;
  } else {
    env_.erase(name);
  }
}

std::filesystem::path Sandbox::write(const std::filesystem::path& rel, std::string_view bytes, mode_t mode) {
  auto p = root / rel;
  std::filesystem::create_directories(p.parent_path());
  {
    // The block closes the stream before chmod, so the mode lands on the finished file.
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // chmod is not masked by the umask, so the file gets exactly the given mode.
  chmod(p.c_str(), mode);
  return p;
}

RunResult Sandbox::qz(std::vector<std::string> args, std::string_view stdinText, std::chrono::seconds limit) {
  return run(program_, std::move(args), stdinText, limit);
}

void Sandbox::useFakes(const FakeBin& bin) {
  for (const auto& [name, value] : bin.environment()) env_[name] = value;
  // Called after env("KUBECONFIG", ...), it still removes the variable; a later env() call can set
  // it again.
  env_.erase("KUBECONFIG");
}

RunResult Sandbox::run(const std::filesystem::path& exe, std::vector<std::string> args, std::string_view stdinText,
                       std::chrono::seconds limit) {
  // exe becomes argv[0]; for a fake link its base name chooses the program played.
  args.insert(args.begin(), exe.string());
  RunOptions opts;
  opts.cwd = cwd;
  opts.env = env_;
  opts.clean_env = true;
  opts.input = std::string(stdinText);
  // Run multiplies this by TimeScale().
  opts.timeout_seconds = static_cast<int>(limit.count());
  opts.memory_limit_bytes = memoryLimit;
  opts.file_size_limit_bytes = fileSizeLimit;
  return Run(args, opts);
}

OfflineEnv::OfflineEnv() {
  auto vars = OfflineProxyVariables();
  // Empty values mean remove: the loop unsets them instead of setting them.
  vars["NO_PROXY"] = "";
  vars["no_proxy"] = "";
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name.c_str());
    // The saved map holds nullopt for variables that were unset, so the destructor unsets them
    // again.
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    if (value.empty()) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
}

OfflineEnv::~OfflineEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

std::string FatalText(std::string_view msg) { return "\x1b[1;33m\x1b[1;31m" + std::string(msg) + "\x1b[0m\x1b[0m"; }

}  // namespace testkit
