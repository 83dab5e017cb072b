#pragma once
// The expression functions that only the installer offers its blueprints.
#include "blueprint-library/pkg/blueprint/blueprint_expressions.h"
#include "platform/expr/value.h"

namespace op {

// version, md5HashOfAnswersIncluding and md5HashOfAnswersNotIncluding over the
// parameters of the blueprint run (the default customFunctionsProvider). The
// hashes read the parameters when they are called.
platform::expr::FunctionTable CustomFunctions(const bl::blueprint::TypedParameters& parameters);

// The "version" expression function: (attribute, arguments...).
platform::expr::Value VersionFunction(std::span<const platform::expr::Value> args);

}  // namespace op
