#include "pkg/op/install.h"

#include "pkg/op/hooks.h"

namespace op {
namespace {
[[noreturn]] void notYet(const char* name) {
  throw NotAvailable(std::string("installer step '") + name + "' is not available in this build yet");
}
}  // namespace

std::string KeystoreKeyPassword() { notYet("KeystoreKeyPassword"); }
void DoInstall(const Answers&, const OpParams&) { notYet("DoInstall"); }
void createNamespace(const std::string&, bool) { notYet("createNamespace"); }
void createKeystore(const Answers&) { notYet("createKeystore"); }
void cleanCreateKeystore(const std::string&) { notYet("cleanCreateKeystore"); }

}  // namespace op
