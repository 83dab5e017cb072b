#pragma once
// Build settings of the operators: the API groups of their custom resources, the
// domain both groups share, and the host of the product documentation.
#include <string>

namespace op {

// The domain shared by both operators' API groups.
std::string OperatorDomain();
// The API groups of the deploy and release operators' custom resources.
std::string DeployApiGroup();
std::string ReleaseApiGroup();
// The product documentation's address, without a final "/".
std::string DocumentationHost();

}  // namespace op
