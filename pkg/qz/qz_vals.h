#pragma once
// std::map<std::string, std::string> files (".qzvals") and the merged values that "!value" and "!format"
// read: server settings, then values files, then QZ_VALUE_ variables, then the
// command's --values pairs, each layer over the one before.
#include <map>
#include <string>
#include <vector>

#include "platform/errors/errors.h"

namespace qz {

// The values files of the home configuration folder ".nuvemtra", in name
// order; none when the folder does not exist.
std::vector<std::string> ListHomeQzValsFiles();

// Reads the files, in order, into one set (a later file's key wins), with
// references checked but kept as written. A file that cannot be read or whose
// references do not resolve ends the run with the plain log line.
std::map<std::string, std::string> LoadValuesFiles(const std::vector<std::string>& files);

// Throws platform::errors::Error naming the first invalid name, in byte order.
void ValidateValueNames(const std::map<std::string, std::string>& values);

// The merged values: `serverSettings`, then over them the files' pairs, the
// environment variables named `prefix` + name and the pairs of `values` (when
// given). Names outside the server settings must be valid value names.
std::map<std::string, std::string> mergeValues(const std::string& prefix,
                                               const std::map<std::string, std::string>* values,
                                               const std::vector<std::string>& files,
                                               const std::map<std::string, std::string>& serverSettings);

// The verbose listing: every name, never a value.
void printValues(const std::map<std::string, std::string>& values);

}  // namespace qz
