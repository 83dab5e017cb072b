#pragma once
// The expression functions that only the installer offers its blueprints.
#include "platform/expr/value.h"

namespace op {

// version, md5HashOfAnswersIncluding and md5HashOfAnswersNotIncluding over the
// parameters of the blueprint run (the default customFunctionsProvider).
platform::expr::FunctionTable CustomFunctions(const platform::expr::Params& parameters);

// The "version" expression function: (attribute, arguments...).
platform::expr::Value VersionFunction(std::span<const platform::expr::Value> args);

}  // namespace op
