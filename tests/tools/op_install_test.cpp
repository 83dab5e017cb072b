// The install preparation of a run folder as the command layer runs it: the
// built op_driver against fake keytool, kubectl and yq.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/kit/fake_bin.h"
#include "tests/kit/sandbox.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;

// The store passphrase answer. Every test that generates a keystore searches all streams and all
// logged argument lines for it, so it must be a string that no other output holds by chance.
const std::string kPassphrase = "st0re-Secret";
const std::string kKeystoreBytes = "JCEKS\x01\x02 key material";

// Each test gets its own FakeBin and Sandbox. The tests put the run folder under cwd at
// <ServerType>/<Namespace>/<GenerationDateTime>/kubernetes, so the answers ServerType=ozm-deploy,
// Namespace=prod and GenerationDateTime=S point at the files SetUp writes. A test that uses
// another namespace writes its own default CR, as NamespaceFailures does for -all.
class OpInstall : public ::testing::Test {
 protected:
  FakeBin bin;
  Sandbox box{OP_DRIVER};
  void SetUp() override {
    box.useFakes(bin);
    // The default CR that an install copies to ozm-deploy_cr.yaml in the same folder. Without it
    // the run stops at once, as MissingDefaultCrStopsBeforeAnything checks.
    box.write("cwd/ormivo/ozm-deploy/prod/S/kubernetes/ozm-deploy_cr_default.yaml",
              "apiVersion: a/v1\nkind: OrmivoDeploy\nmetadata:\n  name: dai-ozd\n");
  }
  // Starts a fresh call log, for the next row of a table.
  void forgetCalls() { fs::remove(bin.dir() / "log.jsonl"); }
  // run() stays relative to box.cwd, which is enough for file checks. keystore() resolves cwd with
  // fs::canonical because the keytool argument and the driver's messages carry the resolved
  // absolute path, and the string comparisons need it exactly.
  fs::path run() const { return box.cwd / "ormivo/ozm-deploy/prod/S/kubernetes"; }
  std::string keystore() const {
    return fs::canonical(box.cwd).string() + "/ormivo/ozm-deploy/prod/S/kubernetes/repository-keystore.jceks";
  }
  // An optional --verbose goes before the step name, then the answers follow as given. The first
  // answer is the dry-run switch: install({"0", "Namespace=prod"}, true) runs "--verbose install 0
  // Namespace=prod", and in the Namespace test "1" gives a dry run.
  RunResult install(std::vector<std::string> args, bool verbose = false) {
    std::vector<std::string> all;
    if (verbose) all.push_back("--verbose");
    all.push_back("install");
    all.insert(all.end(), args.begin(), args.end());
    return box.run(OP_DRIVER, all);
  }
  // Every argument of every outside call and both streams: where a secret must never show.
  std::string everythingShown(const RunResult& r) const {
    // Only argument lines are added, not the children's environments. A value passed through the
    // environment, as the keystore passwords are, stays out of this text, so a failed find proves
    // it never went on a command line or to a stream.
    std::string all = r.out + r.err;
    for (const auto& call : bin.calls()) all += call.line() + "\n";
    return all;
  }
};

// Makes keytool write the given bytes, once it has run, to the file named by its -keystore
// argument, so the driver finds a store to read. The data uses JSON escapes for its two control
// bytes.
const char* kKeytoolWrites =
    R"([{"prog": "keytool", "write_after": {"arg": "-keystore", "data": "JCEKS\u0001\u0002 key material"}}])";

TEST_F(OpInstall, KeystorePasswordsTravelOnlyInKeytoolsEnvironment) {
  struct Row {
    std::optional<std::string> setting;
    std::string keyPassword;
  };
  // The rows cover the key password variable unset, set but empty, and set. The first two fall
  // back to quarnyle, and only a nonempty setting is passed through. Every keyPassword is
  // nonempty, which the search at the end needs, since find("") returns 0.
  for (const Row& row : {Row{std::nullopt, "quarnyle"}, Row{"", "quarnyle"}, Row{"k3y-Setting", "k3y-Setting"}}) {
    SCOPED_TRACE(row.keyPassword);
    // Clears the call log so that the single-call checks below count only this row's calls.
    forgetCalls();
    bin.rules(kKeytoolWrites);
    box.env("QZ_KEYSTORE_KEY_PASSWORD", row.setting);
    // Runs verbose so that the trace checked further down is printed.
    const auto r = install({"0", "ServerType=ozm-deploy", "Namespace=prod", "GenerationDateTime=S",
                            "RepositoryKeystoreSource=generate", "KeystorePassphrase=" + kPassphrase},
                           true);
    ASSERT_EQ(0, r.status) << r.err;

    const auto keytool = bin.calls("keytool");
    ASSERT_EQ(1u, keytool.size());
    // Both passwords go as -keypass:env and -storepass:env, which name variables instead of
    // carrying values. The keystore path is the canonical one from keystore().
    EXPECT_EQ(
        "-genseckey -alias plovent-passsword-key -keyalg aes -keysize 128 -keypass:env QZ_KEYSTORE_KEY_PASSWORD "
        "-storetype jceks -keystore " +
            keystore() + " -storepass:env QZ_KEYSTORE_STORE_PASSWORD",
        keytool[0].line());
    // env.at throws when the variable is missing, so a row without it fails instead of comparing
    // an empty value.
    EXPECT_EQ(row.keyPassword, keytool[0].env.at("QZ_KEYSTORE_KEY_PASSWORD"));
    EXPECT_EQ(kPassphrase, keytool[0].env.at("QZ_KEYSTORE_STORE_PASSWORD"));

    // The keystore reaches the CR through yq's environment too, Base64-encoded.
    const auto yq = bin.calls("yq");
    ASSERT_EQ(1u, yq.size());
    // yq edits ozm-deploy_cr.yaml, the copy of the default CR, in place. The value reaches it only
    // through strenv(QZ_YQ_VALUE).
    EXPECT_EQ("-i .spec.keystore.keystore = strenv(QZ_YQ_VALUE) " + fs::canonical(box.cwd).string() +
                  "/ormivo/ozm-deploy/prod/S/kubernetes/ozm-deploy_cr.yaml",
              yq[0].line());
    EXPECT_EQ("SkVXM9OBMyAjYFmuqJL0JCDiOUc=", yq[0].env.at("QZ_YQ_VALUE"));

    const std::string shown = everythingShown(r);
    // Checks the passphrase, this row's key password and the encoded keystore in turn; each must
    // be absent everywhere.
    for (const std::string& secret : {kPassphrase, row.keyPassword, std::string("SkVXM9OBMyAjYFmuqJL0JCDiOUc=")})
      EXPECT_EQ(std::string::npos, shown.find(secret)) << secret << " shown in:\n" << shown;
    // The verbose trace shows the command line: variable names, no values.
    EXPECT_NE(std::string::npos, r.out.find("-keypass:env QZ_KEYSTORE_KEY_PASSWORD -storetype")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Created keystore ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("ormivo/ozm-deploy/prod/S/kubernetes/repository-keystore.jceks")) << r.out;
    // The keystore file is gone once its content is in the CR, while the edited CR stays.
    EXPECT_FALSE(fs::exists(keystore()));
    EXPECT_TRUE(fs::exists(run() / "ozm-deploy_cr.yaml"));
    // Removing the CR lets the next row's existence check prove that the row wrote it itself.
    fs::remove(run() / "ozm-deploy_cr.yaml");
  }
}

TEST_F(OpInstall, KeystoreOnlyForExactlyGenerate) {
  // The source must equal generate exactly: a capital letter, a trailing space, another value and
  // an empty value all skip keytool and yq. The log is not cleared between rows, which does no
  // harm because no row may call either program.
  for (const char* source : {"Generate", "generate ", "user", ""}) {
    SCOPED_TRACE(source);
    bin.rules(kKeytoolWrites);
    const auto r = install({"0", "ServerType=ozm-deploy", "Namespace=prod", "GenerationDateTime=S",
                            std::string("RepositoryKeystoreSource=") + source, "KeystorePassphrase=p"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(bin.calls("keytool").empty());
    EXPECT_TRUE(bin.calls("yq").empty());
    // The applied CR is the default one, unchanged.
    EXPECT_EQ(ReadFile(run() / "ozm-deploy_cr_default.yaml"), ReadFile(run() / "ozm-deploy_cr.yaml"));
  }
}

TEST_F(OpInstall, KeystoreFailuresAreFatalAndLeaveNoKeystore) {
  const std::vector<std::string> answers = {"0",
                                            "ServerType=ozm-deploy",
                                            "Namespace=prod",
                                            "GenerationDateTime=S",
                                            "RepositoryKeystoreSource=generate",
                                            "KeystorePassphrase=" + kPassphrase};
  // keytool fails after writing part of the store.
  bin.rules(R"([{"prog": "keytool", "write_after": {"arg": "-keystore", "data": "half"}, "exit": 1,
                 "stderr": "keytool error: bad password"}])");
  auto r = install(answers);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("Cannot create keystore " + keystore() + ": ")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("keytool error: bad password")) << r.err;
  EXPECT_EQ(std::string::npos, everythingShown(r).find(kPassphrase));
  EXPECT_FALSE(fs::exists(keystore()));
  EXPECT_TRUE(bin.calls("yq").empty());

  // keytool reports success but writes nothing.
  bin.rules("[]");
  r = install(answers);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Cannot find generated " + keystore() + " file\n"), r.err);
}

TEST_F(OpInstall, Namespace) {
  // Matches a get of namespace prod with any trailing arguments and answers prod, which the driver
  // takes as an existing namespace.
  const std::string exists =
      R"({"prog": "kubectl", "args": ["get", "namespace", "prod", "-n", "prod", "**"], "stdout": "prod\n"})";
  struct Row {
    std::string name;
    std::string rules;
    bool dryRun;
    std::vector<std::string> kubectl;
    std::string out;
  };
  // In "exists" kubectl only gets and the create is skipped. In "created" no rule answers the get,
  // so a create follows. In the dry run, with "1" as the first answer, kubectl is never called
  // even though the namespace exists.
  const std::vector<Row> rows = {
      {"exists", "[" + exists + "]", false, {"get namespace prod -n prod"}, "Skip creating namespace "},
      {"created",
       R"([{"prog": "kubectl", "args": ["create", "**"], "stdout": "namespace/prod created"}])",
       false,
       {"get namespace prod -n prod", "create namespace prod"},
       "Created namespace "},
      {"dry run", "[" + exists + "]", true, {}, "Dry run: the namespace "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    forgetCalls();
    bin.rules(row.rules);
    const auto r = install({row.dryRun ? "1" : "0", "ServerType=ozm-deploy", "Namespace=prod", "GenerationDateTime=S",
                            "CreateNamespace=true"},
                           true);
    ASSERT_EQ(0, r.status) << r.err;
    std::vector<std::string> lines;
    // Cuts each line at " -o ", so output-format flags do not matter: "get namespace prod -n prod
    // -o …" compares as "get namespace prod -n prod". A line without " -o " stays whole, because
    // substr with npos takes the rest.
    for (const auto& line : bin.lines("kubectl")) lines.push_back(line.substr(0, line.find(" -o ")));
    EXPECT_EQ(row.kubectl, lines);
    EXPECT_NE(std::string::npos, r.out.find(row.out)) << r.out;
  }
}

TEST_F(OpInstall, NamespaceFailures) {
  // A refused create ends the run with status 1, and the message names the namespace and keeps
  // kubectl's stderr.
  bin.rules(R"([{"prog": "kubectl", "args": ["create", "**"], "exit": 1, "stderr": "forbidden"}])");
  auto r = install({"0", "ServerType=ozm-deploy", "Namespace=prod", "GenerationDateTime=S", "CreateNamespace=true"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("Cannot create namespace prod: ")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("forbidden")) << r.err;

  // A name that kubectl could take for an option never reaches it.
  box.write("cwd/ormivo/ozm-deploy/-all/S/kubernetes/ozm-deploy_cr_default.yaml", "kind: X\n");
  const auto before = bin.calls("kubectl").size();
  r = install({"0", "ServerType=ozm-deploy", "Namespace=-all", "GenerationDateTime=S", "CreateNamespace=true"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("Cannot create namespace -all: invalid Kubernetes name")) << r.err;
  EXPECT_EQ(before, bin.calls("kubectl").size());
}

TEST_F(OpInstall, CreateNamespaceWithoutCustomNamespaceKeepsTheCrName) {
  // CreateNamespace alone leaves the CR as it is, with no yq. The second install does not clear
  // the log, but the first left no yq calls, so any yq call counted comes from the
  // custom-namespace run.
  bin.rules(R"([{"prog": "kubectl", "args": ["create", "**"], "stdout": "ok"}])");
  auto r = install({"0", "ServerType=ozm-deploy", "Namespace=prod", "GenerationDateTime=S", "CreateNamespace=true"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(bin.calls("yq").empty());
  // A custom namespace names the CR after it (through yq).
  r = install({"0", "ServerType=ozm-deploy", "Namespace=prod", "GenerationDateTime=S", "UseCustomNamespace=true",
               "CrName=dai-ozd"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_FALSE(bin.calls("yq").empty());
}

TEST_F(OpInstall, MissingDefaultCrStopsBeforeAnything) {
  // Keystore generation and namespace creation are both asked for, yet with the default CR gone
  // the run ends with status 1 before keytool or kubectl is called.
  fs::remove(run() / "ozm-deploy_cr_default.yaml");
  const auto r = install({"0", "ServerType=ozm-deploy", "Namespace=prod", "GenerationDateTime=S",
                          "RepositoryKeystoreSource=generate", "CreateNamespace=true"});
  EXPECT_EQ(1, r.status);
  // Only the console width is read, for the spinner's first prefix.
  EXPECT_EQ(bin.calls().size(), bin.calls("stty").size());
  EXPECT_TRUE(bin.calls("keytool").empty());
  EXPECT_TRUE(bin.calls("kubectl").empty());
}

}  // namespace
}  // namespace testkit
