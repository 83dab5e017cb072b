/*
 * Carries an existing installation over to a new version through CR files in the run folder.
 * DoUpgrade fetches the running installation's values twice, once with true and once with false.
 * storeCrFile writes the two results as the "_original" and "_replaced" files, and
 * useNewCustomResourceFile merges the preserved rules and running version over "_replaced" and
 * "_default". overrideValuesInCrFile then sets image tags and the listen address, and for a chart
 * installation with its own database the password read from the cluster secret. Each file path is
 * built from ServerType, the namespace and GenerationDateTime, so these answers must not change
 * between the calls.
 */
#include "pkg/op/upgrade.h"

#include "blueprint-library/pkg/cloud/k8s/k8s_resource.h"
#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "pkg/op/hooks.h"
#include "pkg/op/preserve.h"
#include "pkg/op/run_folder.h"
#include "pkg/op/yaml_file.h"
#include "platform/gofmt/gofmt.h"
#include "platform/proc/command.h"
#include "platform/proc/runner.h"
#include "yaml/resolve.h"

namespace op {

using platform::gofmt::Sprintf;

namespace {

const std::string& ServerType(const Answers& answers) { return Answer(answers, "ServerType"); }
const std::string& Stamp(const Answers& answers) { return Answer(answers, "GenerationDateTime"); }

// The value at the key, or nullopt when the file has none; a failing yq stays fatal.
std::optional<std::string> OptionalValue(const std::string& file, const std::string& key, std::string* why = nullptr) {
  // Only platform::errors::Error becomes nullopt, with its message put into why when given; any
  // other exception type propagates to the caller.
  try {
    return getValue(file, key);
  } catch (const platform::errors::Error& e) {
    if (why) *why = e.what();
    return std::nullopt;
  }
}

// Turns an invalid name into RunEnd, with a newline added for the output, before the names reach a
// kubectl or helm command line.
void CheckNames(const Answers& names) {
  try {
    CheckAnswerNames(names);
  } catch (const AnswerError& e) {
    throw RunEnd(std::string(e.what()) + "\n");
  }
}

// Stops the installer spinner on every way out of the enclosing scope, a thrown RunEnd included.
struct SpinnerStop {
  ~SpinnerStop() { installerSpinner()->Stop(); }
};

}  // namespace

// The same path as the working CR file, with the "_original" suffix that storeCrFile's rename
// produces.
std::string getCrOriginalFilePath(const Answers& answers) {
  return getCrFilePath(ServerType(answers), NamespaceOr(answers), Stamp(answers), "_original");
}

void DoUpgrade(Answers& answers, const Answers& /*infraAnswers*/, const OpParams& /*params*/) {
  // The spinner starts before the fetch; the guard declared right after makes sure it stops even
  // when a later step throws.
  SetSpinnerPrefix("Fetching values from cluster");
  installerSpinner()->Start();
  SpinnerStop stop;

  const std::string& type = Answer(answers, "UpgradeType");
  // Other upgrade types fetch nothing and go on with whatever CR file the path below names.
  if (type == "operatorToOperator" || type == "helmToOperator") {
    const bool helm = type == "helmToOperator";
    // true gives the value set stored as "_original"; false gives the one that is renamed to
    // "_replaced" and merged.
    const std::string full = helm ? GetValuesForHelm(answers, true) : GetValuesForOperator(answers, true);
    const std::string stripped = helm ? GetValuesForHelm(answers, false) : GetValuesForOperator(answers, false);
    SetSpinnerPrefix("Creating original custom resource file");
    storeCrFile(answers, full, stripped);
  }
  const std::string crPath = getCrFilePath(ServerType(answers), NamespaceOr(answers), Stamp(answers), "");
  SetSpinnerPrefix("Override CR values");
  overrideValuesInCrFile(answers, crPath);
  SetSpinnerPrefix("Updating central configuration values");
  // Read before the early return, so an unsupported server type throws RunEnd here even in the
  // default namespace.
  const bool keepName = isPreserveMetadataName(answers, ServerType(answers));
  // The function returns only when both hold: no custom namespace and the default namespace. Then
  // the CR's name and ingress stay as they are.
  if (!IsTrue(answers, "UseCustomNamespace") && NamespaceOr(answers) == kDefaultNamespace) return;
  SetSpinnerPrefix("Updating CR with namespace");
  updateCrNameAndIngress(answers, crPath, keepName);
}

void storeCrFile(const Answers& answers, const std::string& fullCr, const std::string& strippedCr) {
  const std::string& type = ServerType(answers);
  const std::string ns = NamespaceOr(answers);
  try {
    // Written under the plain name first and then renamed, which frees the plain name for the
    // stripped CR that follows.
    CreateCRFile(type, ns, Stamp(answers), fullCr);
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Error while creating original custom resource file: %s", e.what()));
  }
  RenameCRFileTo(type, ns, Stamp(answers), "_original");
  try {
    CreateCRFile(type, ns, Stamp(answers), strippedCr);
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Error while creating custom resource file: %s", e.what()));
  }
  useNewCustomResourceFile(answers);
}

void useNewCustomResourceFile(const Answers& answers) {
  const std::string& type = ServerType(answers);
  const std::string ns = NamespaceOr(answers);
  // Only the deploy and release servers have preserve rules; any other type throws before anything
  // is renamed.
  std::string namePart;
  if (type == "ozm-deploy")
    namePart = "Deploy";
  else if (type == "ozm-release")
    namePart = "Release";
  else
    throw RunEnd(Sprintf("Error while fetching new CR file!\nUnsupported server type %s!\n", type));
  // The stripped file just written becomes "_replaced"; the merge reads it together with
  // "_default", which nothing here writes.
  RenameCRFileTo(type, ns, Stamp(answers), "_replaced");
  SetSpinnerPrefix("Reading new version of the custom resource file");
  SetSpinnerPrefix("Merging custom resource files");
  const auto rules = readPreservedRules(answers, namePart);
  const auto running = getCurrentOperatorVersion(answers);
  mergeYamlStructures(type, ns, Stamp(answers), rules, running, getCrFilePath(type, ns, Stamp(answers), "_replaced"),
                      getCrFilePath(type, ns, Stamp(answers), "_default"));
}

void overrideValuesInCrFile(const Answers& answers, const std::string& crFile) {
  // Release servers have one image tag; every other type is handled as a deploy server, and each
  // of its three components gets ImageTagDeploy.
  if (ServerType(answers) == "ozm-release") {
    updateYamlFile(crFile, ".spec.image.tag", Answer(answers, "ImageTagRelease"));
  } else {
    for (const char* key : {".spec.centralConfiguration.image.tag", ".spec.master.image.tag", ".spec.worker.image.tag"})
      updateYamlFile(crFile, key, Answer(answers, "ImageTagDeploy"));
  }
  // Written for both server types.
  updateYamlFile(crFile, ".spec.postgresql.postgresqlExtendedConf.listenAddresses", "*");

  const std::string original = getCrOriginalFilePath(answers);
  std::string why;
  // Looked up under .spec.external.db.enabled first, then under .spec.UseExistingDB.Enabled; only
  // the second lookup's failure text goes into the error.
  auto existingDb = OptionalValue(original, ".spec.external.db.enabled");
  if (!existingDb) existingDb = OptionalValue(original, ".spec.UseExistingDB.Enabled", &why);
  if (!existingDb)
    throw RunEnd(Sprintf("Error while getting: Existing DB enables property in the file %s: %s\n", original, why));
  // A chart installation that ran its own database keeps its password.
  if (Answer(answers, "UpgradeType") == "helmToOperator" && *existingDb == "false") {
    // Runs only when the flag is exactly "false". The same password is then written under both
    // keys.
    const std::string password = getExistingPostgresPassword(answers);
    updateYamlFile(crFile, ".spec.postgresql.postgresqlPassword", password, true);
    updateYamlFile(crFile, ".spec.postgresql.global.postgresql.postgresqlPassword", password, true);
  }
}

std::string getExistingPostgresPassword(const Answers& answers) {
  // The secret is named after the original CR's name, e.g. "qz" gives "qz-postgresql".
  const std::string release = OptionalValue(getCrOriginalFilePath(answers), ".metadata.name").value_or("");
  const std::string& ns = Answer(answers, "Namespace");
  const std::string secret = release + "-postgresql";
  // Both names are checked before they become kubectl arguments.
  CheckNames({{"Namespace", ns}, {"CrName", secret}});
  std::string output;
  try {
    // The jsonpath is wrapped in double quotes so kubectl prints a quoted string; Unquote strips
    // the quotes, and output without them fails at the next step.
    output = platform::proc::Execute(
        bl::k8s::Kubectl({"get", "secret", "-n", ns, secret, "-o", "jsonpath=\"{.data.postgresql-password}\""})
            .Command());
  } catch (const std::exception&) {
    throw RunEnd("Error while getting Existing Postgres password\n");
  }
  const auto encoded = platform::gofmt::Unquote(output);
  if (!encoded)
    throw RunEnd(Sprintf("Error while unquoting base64 postgres password %s\n", "kubectl gave no double-quoted text"));
  std::string password;
  // Secret data is stored base64-encoded, so the password is usable only after decoding.
  if (!yaml::decodeBase64(*encoded, password))
    throw RunEnd(Sprintf("Error while decoding Existing Postgres password %s\n", "the value is not base64"));
  return password;
}

bool isPreserveMetadataName(const Answers& answers, const std::string& serverType) {
  std::string namePart;
  if (serverType == "ozm-deploy")
    namePart = "Deploy";
  else if (serverType == "ozm-release")
    namePart = "Release";
  else
    throw RunEnd(Sprintf("Error while fetching working directory!\nUnsupported server type %s!\n", serverType));
  const auto rules = readPreservedRules(answers, namePart);
  const auto* name = rules.Find(".metadata.name");
  // Keep the name only when the rule set has a .metadata.name entry that is present and not null.
  return name && !name->IsNull();
}

void deletePreviousHelmInstall(const Answers& answers, const std::string& ns, const OpParams& params) {
  // Only a helmToOperator upgrade that is not a dry run has an old release to remove.
  if (Answer(answers, "UpgradeType") != "helmToOperator" || params.DryRun) return;
  const std::string& release = Answer(answers, "ReleaseName");
  // Nothing is started here; the guard only makes sure the spinner is stopped once the question
  // and uninstall are done.
  SpinnerStop stop;
  bool yes = false;
  try {
    yes = confirmDelete("release", release);
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Error while uninstalling: %s\n", e.what()));
  }
  // Declining leaves the release in place and returns without a message.
  if (yes) {
    UninstallHelm(release, ns);
    bl::util::Info("Uninstalled %s successfully.\n", bl::util::HighlightColor(release));
  }
}

void UninstallHelm(const std::string& release, const std::string& ns) {
  CheckNames({{"ReleaseName", release}, {"Namespace", ns}});
  try {
    platform::proc::Execute(platform::proc::Command::New("helm", {"uninstall", release, "-n", ns}));
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Error while uninstalling helm: %s\n", e.what()));
  }
  SetSpinnerPrefix("Uninstalling helm");
}

}  // namespace op
