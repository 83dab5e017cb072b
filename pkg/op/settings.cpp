/*
 * Each setting returns the build-time macro of the same purpose as a string, so the values are
 * fixed when the program is compiled.
 */
#include "pkg/op/settings.h"

namespace op {

std::string OperatorDomain() { return QZ_OP_DOMAIN; }
std::string DeployApiGroup() { return QZ_OP_DEPLOY_API_GROUP; }
std::string ReleaseApiGroup() { return QZ_OP_RELEASE_API_GROUP; }
std::string DocumentationHost() { return QZ_OP_DOCS_HOST; }

}  // namespace op
