/*
 * Holds the registered secrets in one process-wide list that is kept longest first; MaskSecrets
 * walks that list in order. Texts shorter than the minimum and duplicates are not added.
 */
#include "blueprint-library/pkg/util/secrets.h"

#include <algorithm>
#include <vector>

namespace bl::util {

namespace {

// A function-local static, so the list exists at its first use.
std::vector<std::string>& Secrets() {
  static std::vector<std::string> secrets;
  return secrets;
}

}  // namespace

void RegisterSecret(std::string_view text) {
  if (text.size() < MinSecretLength) return;
  auto& secrets = Secrets();
  if (std::find(secrets.begin(), secrets.end(), text) != secrets.end()) return;
  secrets.emplace_back(text);
  // Longer texts first, so that a secret holding a shorter one is masked whole.
  std::stable_sort(secrets.begin(), secrets.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

void ClearSecrets() { Secrets().clear(); }

std::string MaskSecrets(std::string text) {
  for (const auto& secret : Secrets()) {
    std::size_t pos = 0;
    while ((pos = text.find(secret, pos)) != std::string::npos) {
      // The search resumes after the inserted mask, so neither the mask nor the text already
      // replaced is searched again. Because of the order, "hunter2-long" becomes "*****", not
      // "*****-long".
      text.replace(pos, secret.size(), SecretMask);
      pos += SecretMask.size();
    }
  }
  return text;
}

}  // namespace bl::util
