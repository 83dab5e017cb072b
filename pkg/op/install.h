#pragma once
// The install-only preparation of a run folder, between the blueprint runs and
// the apply: the default custom resource (CR) becomes the CR that is applied,
// the deploy server's repository keystore is generated into it when the answers
// ask for it, the namespace is created when asked, and the CR is named after a
// custom namespace. Every failure throws RunEnd with the text to print.
#include <string>

#include "pkg/op/answers.h"
#include "pkg/op/params.h"

namespace op {

// The variable that supplies the keystore's key password; without it (or with it
// empty) the password is kDefaultKeystoreKeyPassword.
inline constexpr const char* kKeystoreKeyPasswordVariable = "QZ_KEYSTORE_KEY_PASSWORD";
inline constexpr const char* kDefaultKeystoreKeyPassword = "quarnyle";
// The variable through which the keystore's store password reaches keytool.
inline constexpr const char* kKeystoreStorePasswordVariable = "QZ_KEYSTORE_STORE_PASSWORD";
// The alias of the generated key and the keystore's file name in the run folder.
inline constexpr const char* kKeystoreAlias = "plovent-passsword-key";
inline constexpr const char* kKeystoreFileName = "repository-keystore.jceks";

// The key password of a generated keystore.
std::string KeystoreKeyPassword();

// In a dry run the namespace is not created (only the files are prepared).
void DoInstall(const Answers& answers, const OpParams& params);
// Creates the namespace unless it exists; a dry run only says what it would do.
void createNamespace(const std::string& ns, bool dryRun);
// Generates the keystore with keytool and writes it, Base64-encoded, into the CR.
void createKeystore(const Answers& answers);
// Removes the keystore file; a failure is reported in verbose mode only.
void cleanCreateKeystore(const std::string& keystorePath);

}  // namespace op
