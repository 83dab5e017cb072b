// The configuration file written on a first run: both servers at their local
// defaults and the blueprint section with the built-in repository.
#include "cmd/qz/cmd/default_config.h"

#include <sys/stat.h>

#include <cerrno>

#include "blueprint-library/pkg/blueprint/blueprint_context.h"
#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "platform/fs/fs.h"
#include "yaml/encode.h"
#include "yaml/yaml.h"

namespace cmd {
namespace {

yaml::MapSlice ServerSection(const char* url) {
  return yaml::MapSlice{
      {"username", DefaultUsername}, {"password", DefaultPassword}, {"url", url}, {"authmethod", "http"}};
}

yaml::Value RepositoryEntry(const bl::repository::ConfMap& entry) {
  // A plain map: the encoder writes its keys in ascending order.
  yaml::Mapping map(std::initializer_list<yaml::MapItem>{});
  for (const auto& [key, value] : entry) map.set(yaml::Value(key), yaml::Value(value));
  return map;
}

}  // namespace

void writeDefaultConfigFile() {
  std::string path = bl::util::DefaultConfigfilePath();
  std::string dir = path.substr(0, path.rfind('/'));
  // One level only, and private: the file holds the server passwords.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) ::mkdir(dir.c_str(), 0700);

  bl::util::Verbose("Writing default configuration to %s\n", path);
  yaml::MapSlice blueprint{
      {"current-repository", bl::blueprint::DefaultBlueprintRepositoryName},
      {"repositories", yaml::Sequence{RepositoryEntry(bl::blueprint::DefaultRepositoryEntry())}},
  };
  yaml::MapSlice config{
      {"qz-deploy", ServerSection("http://localhost:4516/")},
      {"qz-release", ServerSection("http://localhost:5516/")},
      {"blueprint", std::move(blueprint)},
  };
  platform::fs::WriteFileAtomically(path, yaml::Marshal(config), 0600);
}

}  // namespace cmd
