/*
 * Supplies the installer's expression functions. VersionFunction checks the attribute name and
 * forwards the trailing arguments to the version module. AnswersHash makes closures that convert
 * every blueprint parameter and the given keys to YAML values, then hash the map filtered by those
 * keys, either keeping or leaving out the named ones. CustomFunctions registers the three under
 * their expression names.
 */
#include "pkg/op/functions.h"

#include <map>
#include <string>
#include <vector>

#include "blueprint-library/pkg/util/hash.h"
#include "pkg/version/version.h"
#include "platform/errors/errors.h"
#include "platform/gofmt/gofmt.h"
#include "yaml/resolve.h"

namespace op {

using platform::expr::Value;
using platform::gofmt::Sprintf;

namespace {

// The parameter as the JSON encoder behind the answer hashes sees it.
yaml::Value ToYaml(const Value& v) {
  // Each expression kind maps to the nearest YAML value; lists are converted item by item,
  // recursing into nested values.
  switch (v.kind()) {
    case Value::Kind::Nil: return yaml::Value();
    case Value::Kind::Text: return yaml::Value(v.text());
    case Value::Kind::Number: return yaml::Value(v.number());
    case Value::Kind::Bool: return yaml::Value(v.boolean());
    case Value::Kind::List: {
      yaml::Sequence seq;
      for (const auto& item : v.list()) seq.push_back(ToYaml(item));
      return yaml::Value(std::move(seq));
    }
    case Value::Kind::TextList: {
      yaml::Sequence seq;
      for (const auto& item : v.textList()) seq.emplace_back(item);
      return yaml::Value(std::move(seq));
    }
    case Value::Kind::Bytes: {
      // Bytes go into JSON as one base64 text.
      std::string raw(v.bytes().begin(), v.bytes().end());
      std::string text = yaml::encodeBase64(raw);
      // Newlines inserted by the encoder are removed so that the base64 text is a single line.
      std::erase(text, '\n');
      return yaml::Value(std::move(text));
    }
    case Value::Kind::Other: return yaml::Value(v.other().text);
  }
  // Reached only for a kind outside the listed cases, which becomes a null value.
  return yaml::Value();
}

// Converts the parameters only when called: most evaluations never hash them.
platform::expr::Function AnswersHash(const bl::blueprint::TypedParameters& parameters, bool exclude) {
  // The closure holds a reference to the parameters, so they must outlive the function table. They
  // are converted afresh on each call, so a change made after CustomFunctions shows in later
  // hashes.
  return [&parameters, exclude](std::span<const Value> args) -> Value {
    std::map<std::string, yaml::Value> data;
    for (const auto& [name, value] : parameters.All()) data.emplace(name, ToYaml(value));
    std::vector<yaml::Value> keys;
    for (const auto& a : args) keys.push_back(ToYaml(a));
    // With exclude false the hash covers only the named keys; with true it covers every other key.
    // For parameters a, b and c, including "a" and excluding "b" and "c" hash the same map.
    return bl::util::Md5HashFromFilteredMap(data, keys, exclude);
  };
}

}  // namespace

Value VersionFunction(std::span<const Value> args) {
  // The count in the message is fixed at zero because an empty argument list is the only case that
  // reaches it.
  if (args.empty())
    throw platform::errors::Error(
        Sprintf("invalid number of arguments for  expression function 'qzOp', expecting 1 (module name) got %d", 0));
  const std::string attribute = args[0].String();
  if (attribute != "_showapplicableversions" && attribute != "checkversion" && attribute != "getversionfromtag")
    throw platform::errors::Error(Sprintf("attribute '%s' is not valid for expression function 'version'", attribute));
  std::vector<std::string> moduleArgs;
  // Arguments are forwarded only when their count fits the attribute. Any other count sends an
  // empty list, and the version module's own count error comes back wrapped, as checkversion with
  // only a module name shows in the tests.
  if ((attribute == "_showapplicableversions" || attribute == "getversionfromtag") && args.size() == 2) {
    moduleArgs.push_back(args[1].String());
  } else if (attribute == "checkversion" && args.size() == 3) {
    moduleArgs.push_back(args[1].String());
    moduleArgs.push_back(args[2].String());
  }
  try {
    return version::GetPropertyByName(attribute, moduleArgs);
  } catch (const std::exception& e) {
    // Any failure in the module is prefixed with the attribute name.
    throw platform::errors::Error(Sprintf("Error when executing expression function '%s', %s", attribute, e.what()));
  }
}

platform::expr::FunctionTable CustomFunctions(const bl::blueprint::TypedParameters& parameters) {
  platform::expr::FunctionTable table;
  table.emplace("md5HashOfAnswersIncluding", AnswersHash(parameters, false));
  table.emplace("md5HashOfAnswersNotIncluding", AnswersHash(parameters, true));
  table.emplace("version", VersionFunction);
  return table;
}

}  // namespace op
