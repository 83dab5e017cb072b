/*
 * Appends one file to a blueprint's file list and returns the whole grown list.
 */
#include "blueprint-library/pkg/models/models.h"

#include <utility>

namespace bl::models {

const std::vector<RemoteFile>& BlueprintRemote::AddFile(RemoteFile file) {
  Files.push_back(std::move(file));
  return Files;
}

}  // namespace bl::models
