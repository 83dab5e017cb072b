/*
 * Sets up a folder of fake command-line programs for tests and reads back what they were asked to
 * do. FakeBin symlinks each program name to one fake executable and writes the rules file. It also
 * parses the log, one JSON object per call, into FakeCall values. FakeEnv points the process
 * environment at that folder for its lifetime and then puts the old values back.
 */
#include "tests/kit/fake_bin.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/json/decode.h"
#include "platform/json/writer.h"

namespace testkit {

// QZ_FAKECMD is a build-time path. Without it, the target is a bare name, which the symlinks
// resolve relative to the bin folder.
std::filesystem::path FakeCmdProgram() {
#ifdef QZ_FAKECMD
  return QZ_FAKECMD;
#else
  return "qz_fakecmd";
#endif
}

// Joins the arguments with single spaces and no quoting, for comparing with expected command
// lines.
std::string FakeCall::line() const {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

const std::vector<std::string>& FakeBin::DefaultPrograms() {
  static const std::vector<std::string> programs = {"kubectl", "helm", "yq", "docker", "keytool", "oc", "stty"};
  return programs;
}

FakeBin::FakeBin() {
  std::filesystem::create_directories(bin());
  for (const auto& prog : DefaultPrograms()) link(prog);
}

// create_symlink fails if the name already exists, so any earlier link or file is removed first; a
// missing one is ignored through ec.
void FakeBin::link(const std::string& prog) {
  std::error_code ec;
  std::filesystem::remove(bin() / prog, ec);
  std::filesystem::create_symlink(FakeCmdProgram(), bin() / prog);
}

// Rewrites the rules file from scratch and removes any hits file left from earlier rules.
void FakeBin::rules(std::string_view json) {
  platform::json::Parse(json);  // a broken script fails the test here, not in the fake
  std::ofstream(dir() / "rules.json", std::ios::binary | std::ios::trunc) << json;
  std::error_code ec;
  std::filesystem::remove(dir() / "hits", ec);
}

// An empty prog keeps the calls of every program; otherwise lines for other programs are skipped
// once prog is read. Each line must carry seq, pid, prog, argv, cwd, env and stdin_tty. stdin is
// optional, and a missing or null rule leaves call.rule empty.
std::vector<FakeCall> FakeBin::calls(std::string_view prog) const {
  std::vector<FakeCall> out;
  std::istringstream in(ReadFile(dir() / "log.jsonl"));
  std::string text;
  while (std::getline(in, text)) {
    const platform::json::Value v = platform::json::Parse(text);
    FakeCall call;
    call.seq = static_cast<long>(v.Find("seq")->number);
    call.pid = static_cast<pid_t>(v.Find("pid")->number);
    call.prog = v.Find("prog")->text;
    if (!prog.empty() && call.prog != prog) continue;
    for (const auto& a : v.Find("argv")->items) call.argv.push_back(a.text);
    call.cwd = v.Find("cwd")->text;
    for (const auto& m : v.Find("env")->members) call.env[m.key] = m.value.text;
    call.stdinTty = v.Find("stdin_tty")->boolean;
    if (const auto* s = v.Find("stdin")) call.stdin = s->text;
    if (const auto* r = v.Find("rule"); r && !r->IsNull()) call.rule = static_cast<int>(r->number);
    out.push_back(std::move(call));
  }
  return out;
}

std::vector<std::string> FakeBin::lines(std::string_view prog) const {
  std::vector<std::string> out;
  for (const auto& c : calls(prog)) out.push_back(c.line());
  return out;
}

// Returns the calls that no rule matched.
std::vector<FakeCall> FakeBin::unmatched() const {
  std::vector<FakeCall> out;
  for (auto& c : calls()) {
    if (!c.rule) out.push_back(std::move(c));
  }
  return out;
}

// PATH holds only the bin folder, and TZ is fixed to UTC.
std::map<std::string, std::string> FakeBin::environment() const {
  return {{"PATH", bin().string()}, {"QZ_FAKE_DIR", dir().string()}, {"TZ", "UTC"}};
}

// Saves each variable's old value, or its absence, before overwriting it. KUBECONFIG is saved and
// then removed. tzset makes the C time functions pick up the new TZ.
FakeEnv::FakeEnv(const FakeBin& bin) {
  auto vars = bin.environment();
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    setenv(name.c_str(), value.c_str(), 1);
  }
  const char* kube = std::getenv("KUBECONFIG");
  saved_["KUBECONFIG"] = kube ? std::optional<std::string>(kube) : std::nullopt;
  unsetenv("KUBECONFIG");
  tzset();
}

// Restores every saved variable, unsets those that were absent, and then rereads TZ.
FakeEnv::~FakeEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  tzset();
}

std::string JsonText(std::string_view text) { return platform::json::Quote(text); }

}  // namespace testkit
