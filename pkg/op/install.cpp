/*
 * Prepares an installation in the run folder. DoInstall first copies the default CR file, then, as
 * the answers request, generates a keystore, creates the namespace and rewrites the CR's name and
 * ingress. createKeystore runs keytool with both passwords passed only through its environment,
 * writes the base64 keystore into the CR at .spec.keystore.keystore, and removes the keystore file
 * on every exit. createNamespace validates the name, honours dry run and skips a namespace that
 * already exists. All steps share the installer spinner, which is stopped before each message.
 */
#include "pkg/op/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "blueprint-library/pkg/cloud/k8s/k8s_names.h"
#include "blueprint-library/pkg/cloud/k8s/k8s_resource.h"
#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "pkg/op/hooks.h"
#include "pkg/op/run_folder.h"
#include "pkg/op/yaml_file.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/proc/command.h"
#include "platform/proc/env.h"
#include "platform/proc/runner.h"
#include "platform/text/base64.h"

namespace op {

using bl::util::HighlightColor;
using platform::gofmt::Sprintf;

namespace {

struct SpinnerStop {
  // Stops the spinner however DoInstall leaves, whether by return or by throw.
  ~SpinnerStop() { installerSpinner()->Stop(); }
};

// The keystore holds a secret key: it goes whenever createKeystore leaves, by
// return or by throw, so that no failure leaves it in the run folder. It is a
// temporary from before keytool starts, so that an ending signal removes it too,
// once keytool has been ended.
struct KeystoreRemoval {
  explicit KeystoreRemoval(std::string keystorePath) : path(std::move(keystorePath)) {
    // The file is listed as temporary before keytool runs, so that an ending signal removes it
    // too.
    platform::fs::ListTemporary(path);
  }
  ~KeystoreRemoval() {
    cleanCreateKeystore(path);
    // The path is taken off the temporary list once the file has been removed.
    platform::fs::KeepTemporary(path);
  }
  KeystoreRemoval(const KeystoreRemoval&) = delete;
  KeystoreRemoval& operator=(const KeystoreRemoval&) = delete;
  std::string path;
};

}  // namespace

std::string KeystoreKeyPassword() {
  const std::string value = platform::proc::Getenv(kKeystoreKeyPasswordVariable);
  // An empty or unset variable falls back to the built-in default password.
  return value.empty() ? kDefaultKeystoreKeyPassword : value;
}

void DoInstall(const Answers& answers, const OpParams& params) {
  SetSpinnerPrefix("Preparing installation files");
  installerSpinner()->Start();
  SpinnerStop stop;

  const std::string& serverType = Answer(answers, "ServerType");
  const std::string& ns = Answer(answers, "Namespace");
  const std::string& stamp = Answer(answers, "GenerationDateTime");
  // The copy comes first because the later steps edit that CR file.
  CopyCRFileTo(serverType, ns, stamp, "_default", "");

  if (Answer(answers, "RepositoryKeystoreSource") == "generate") {
    SetSpinnerPrefix("Create keystore.");
    createKeystore(answers);
  }
  if (IsTrue(answers, "CreateNamespace")) {
    SetSpinnerPrefix("Create namespace %s", ns);
    createNamespace(ns, params.DryRun);
    // createNamespace stops the spinner before it returns, so it is restarted here for the
    // remaining step.
    installerSpinner()->Start();
  }
  if (IsTrue(answers, "UseCustomNamespace")) {
    SetSpinnerPrefix("Update CR with namespace");
    updateCrNameAndIngress(answers, getCrFilePath(serverType, ns, stamp, ""), false);
  }
}

void createKeystore(const Answers& answers) {
  const std::string& serverType = Answer(answers, "ServerType");
  const std::string ns = NamespaceOr(answers);
  const std::string& stamp = Answer(answers, "GenerationDateTime");
  const std::string path = getKubernetesPath(serverType, ns, stamp) + "/" + kKeystoreFileName;

  // Both passwords reach keytool through its own environment only: the command
  // line (echoed in traces and errors, visible to other users) names the variables.
  auto keytool = platform::proc::Command::New(
      "keytool", {"-genseckey", "-alias", kKeystoreAlias, "-keyalg", "aes", "-keysize", "128", "-keypass:env",
                  kKeystoreKeyPasswordVariable, "-storetype", "jceks", "-keystore", path, "-storepass:env",
                  kKeystoreStorePasswordVariable});
  keytool.SetEnv(kKeystoreKeyPasswordVariable, KeystoreKeyPassword());
  keytool.SetEnv(kKeystoreStorePasswordVariable, Answer(answers, "KeystorePassphrase"));

  // Created after the command is built but before it runs, so a keytool failure also removes any
  // partly written file.
  KeystoreRemoval removal{path};
  try {
    platform::proc::Execute(keytool);
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Cannot create keystore %s: %s\n", path, e.what()));
  }
  // The spinner is stopped before the message is printed.
  installerSpinner()->Stop();
  bl::util::Info("Created keystore %s\n", HighlightColor(getRelativePath(path)));

  struct stat st {};
  // Catches a keytool that exits successfully without writing the file, ending the run.
  if (::stat(path.c_str(), &st) != 0) throw RunEnd(Sprintf("Cannot find generated %s file\n", path));
  std::string keystore;
  try {
    keystore = platform::fs::ReadFile(path);
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Cannot find generated %s file: %s\n", path, e.what()));
  }
  // The whole keystore is read and encoded into the CR; the file itself is deleted afterwards,
  // when the removal object goes out of scope as the function returns.
  updateYamlFile(getCrFilePath(serverType, ns, stamp, ""), ".spec.keystore.keystore",
                 platform::text::Base64Encode(keystore), true);
}

void cleanCreateKeystore(const std::string& keystorePath) {
  // A failed unlink is only logged verbosely, because this runs from a destructor, where a throw
  // during unwinding would terminate the program.
  if (::unlink(keystorePath.c_str()) != 0) bl::util::Verbose("Cannot remove %s\n", keystorePath);
}

void createNamespace(const std::string& ns, bool dryRun) {
  const auto& spinner = installerSpinner();
  spinner->Stop();
  SetSpinnerPrefix("Creating namespace %s", ns);
  spinner->Start();
  // The name becomes a kubectl argument: it must not be able to act as an option.
  try {
    // CheckName throws for a name that could act as a kubectl option.
    bl::k8s::CheckName(ns);
  } catch (const bl::k8s::NameError& e) {
    spinner->Stop();
    throw RunEnd(Sprintf("Cannot create namespace %s: %s\n", ns, e.what()));
  }
  // A dry run still validates the name but never queries or changes the cluster.
  if (dryRun) {
    spinner->Stop();
    bl::util::Verbose("Dry run: the namespace %s is not created\n", HighlightColor(ns));
    return;
  }
  // An existing namespace is reported and skipped rather than treated as an error.
  if (bl::k8s::CreateResource(ns, "namespace", ns).ExistResource()) {
    spinner->Stop();
    bl::util::Info("Skip creating namespace %s, already exists\n", HighlightColor(ns));
    return;
  }
  std::string output;
  try {
    output = platform::proc::Execute(bl::k8s::Kubectl({"create", "namespace", ns}).Command());
  } catch (const std::exception& e) {
    spinner->Stop();
    throw RunEnd(Sprintf("Cannot create namespace %s: %s\n", ns, e.what()));
  }
  spinner->Stop();
  bl::util::Info("Created namespace %s\n", HighlightColor(ns));
  bl::util::Verbose("%s\n", output);
}

}  // namespace op
