#pragma once
// Renders a template over YAML data for the tests: the output, or the error text.
#include <string>

#include "platform/tmpl/tmpl.h"
#include "yaml/yaml.h"

namespace platform::tmpl::testutil {

inline std::string Render(const std::string& text, const std::string& yamlData, const FuncMap& funcs) {
  try {
    yaml::Value data;
    yaml::Unmarshal(yamlData, data);
    auto t = Template::Parse("t", text, funcs);
    std::string out;
    t.Execute(out, data);
    return out;
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace platform::tmpl::testutil
