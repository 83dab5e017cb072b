#include "pkg/op/resolve.h"

#include "pkg/op/hooks.h"

namespace op {

namespace {

[[noreturn]] void Missing(const char* name) {
  throw NotAvailable(std::string("installer step '") + name + "' is not available in this build yet");
}

}  // namespace

void applyFilesAndSave() { Missing("applyFilesAndSave"); }

std::vector<std::string> getYamlFiles() { Missing("getYamlFiles"); }

std::vector<std::string> walkFolder(const std::string&) { Missing("walkFolder"); }

std::vector<std::string> getValueFiles(const std::string&) { Missing("getValueFiles"); }

}  // namespace op
