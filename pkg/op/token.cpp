#include "pkg/op/token.h"

#include "pkg/op/hooks.h"

namespace op {

namespace {

[[noreturn]] void notYet(const char* name) {
  throw NotAvailable(std::string("installer step '") + name + "' is not available in this build yet");
}

}  // namespace

void setupReleasePat(Answers&, bool) { notYet("setupReleasePat"); }
std::optional<bl::k8s::Resource> resolveResource(const std::string&, const std::string&) {
  notYet("resolveResource");
}
std::pair<bool, std::string> checkHealth(const std::string&) { notYet("checkHealth"); }
void callPatCreateRequestWithAuth(Answers&, const std::string&, int, const std::string&, const std::string&,
                                  const std::string&) {
  notYet("callPatCreateRequestWithAuth");
}
std::string callPatCreateRequest(const std::string&, int, const std::string&, const std::string&, long long) {
  notYet("callPatCreateRequest");
}

}  // namespace op
