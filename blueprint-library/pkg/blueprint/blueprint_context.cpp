/*
 * Builds a blueprint context from configuration and runs the repository operations on it. The
 * blueprint section of the user registry is completed with the built-in default repository entry,
 * and the default configuration file is rewritten when it exists. Each entry then becomes a
 * repository through a table keyed by provider, and the last entry whose name matches the current
 * repository (ignoring case) becomes active. On a built context, initCurrentRepoClient must run
 * before the listing is used to choose a blueprint and parse its definition. Parsing goes through
 * the replaceable parseTemplateMetadata hook.
 */
#include "blueprint-library/pkg/blueprint/blueprint_context.h"

#include <algorithm>
#include <utility>

#include "blueprint-library/pkg/blueprint/blueprint_parser.h"
#include "blueprint-library/pkg/blueprint/repository/bitbucket/bitbucket_repo.h"
#include "blueprint-library/pkg/blueprint/repository/bitbucketserver/bitbucketserver_repo.h"
#include "blueprint-library/pkg/blueprint/repository/github/github_repo.h"
#include "blueprint-library/pkg/blueprint/repository/gitlab/gitlab_repo.h"
#include "blueprint-library/pkg/blueprint/repository/http/http_repo.h"
#include "blueprint-library/pkg/blueprint/repository/local/local_repo.h"
#include "blueprint-library/pkg/blueprint/repository/mock/mock_repo.h"
#include "blueprint-library/pkg/blueprint/repository/zip/zip_repo.h"
#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "platform/cli/flags.h"
#include "platform/config/config.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/text/ascii.h"
#include "platform/url/url.h"
#include "yaml/encode.h"

#ifndef QZ_DEFAULT_BLUEPRINT_URL
#error "QZ_DEFAULT_BLUEPRINT_URL is set by the module's build settings"
#endif

namespace bl::blueprint {

using platform::errors::Errorf;
using platform::text::ToLowerASCII;
using repository::IsSet;
using repository::Value;

namespace {}  // namespace

// ---- operations on the active repository ----

std::function<BlueprintConfig(const std::string&, const std::string&, BlueprintContext&)> parseTemplateMetadata =
    [](const std::string& bytes, const std::string& blueprintPath, BlueprintContext& ctx) {
      // Default behavior of the hook; tests replace it and restore it afterwards.
      return parseDefinitionBytes(bytes, blueprintPath, ctx);
    };

// An Initialize failure is held back so that the repository description is still logged. The
// failure is then rethrown before any listing, so a failed repository is never listed.
Blueprints BlueprintContext::initCurrentRepoClient() {
  std::exception_ptr initError;
  try {
    ActiveRepo->Initialize();
  } catch (const std::exception&) {
    initError = std::current_exception();
  }
  // The description is shown even when the repository could not be made ready.
  std::string info = ActiveRepo->GetInfo();
  util::Verbose("Using active blueprint repo\n%s\n", info);
  if (initError) std::rethrow_exception(initError);
  return parseRepositoryTree();
}

// Keeps only blueprints whose key also appears in Folders; a folder with no blueprint adds
// nothing. Example: blueprints {a, b, c/d} with folders {c/d, a, zzz} give {a, c/d}.
Blueprints BlueprintContext::parseRepositoryTree() {
  repository::BlueprintListing listing = ActiveRepo->ListBlueprintsFromRepo();
  std::erase_if(listing.Blueprints, [&](const auto& entry) {
    return std::find(listing.Folders.begin(), listing.Folders.end(), entry.first) == listing.Folders.end();
  });
  return std::move(listing.Blueprints);
}

std::string BlueprintContext::askUserToChooseBlueprint(const Blueprints& blueprints, const std::string& name,
                                                       const std::vector<platform::prompt::AskOpt>& opts) {
  // A given name is returned without checking it against the listing.
  if (!name.empty()) return name;
  std::vector<std::string> candidates;
  for (const auto& [path, remote] : blueprints)
    if (!path.starts_with(repository::FragmentsPrefix)) candidates.push_back(path);
  // Byte order puts upper case first: A, Fragments/y, a/x, b. The first of these is offered as the
  // default.
  std::sort(candidates.begin(), candidates.end());
  if (candidates.empty())
    throw Errorf("no blueprints found in repository [%s - %s]", ActiveRepo->GetName(), ActiveRepo->GetProvider());

  std::vector<platform::prompt::AskOpt> all = opts;
  // Required is appended after the caller's options, so the caller's validators run before it.
  all.push_back(platform::prompt::WithValidator(platform::prompt::Required));
  try {
    return platform::prompt::AskOne(
        platform::prompt::Select{"Choose a blueprint:", candidates, candidates.front(), "", 7}, all);
  } catch (const platform::prompt::CannotAskError&) {
    // Without a terminal the run ends here, naming the question, rather than at the
    // lookup of an empty name.
    throw;
  } catch (const std::exception&) {
    // An unanswered question is not reported here: the later lookup of "" fails.
    return "";
  }
}

// ends_with is case sensitive, so "x.TMPL" requested as a template is read as "x.TMPL.tmpl". A
// path already ending in the suffix is read unchanged.
std::string BlueprintContext::fetchFileContents(const std::string& path, bool isTemplate) {
  if (isTemplate && !path.ends_with(repository::TemplateSuffix))
    return ActiveRepo->GetFileContents(path + repository::TemplateSuffix);
  return ActiveRepo->GetFileContents(path);
}

// The definition file's own path is read, not a path built from blueprintPath. blueprintPath is
// only passed to the parser and used as the base for FullPath.
BlueprintConfig BlueprintContext::parseDefinitionFile(const models::BlueprintRemote* remote,
                                                      const std::string& blueprintPath) {
  if (remote == nullptr)
    throw Errorf("blueprint [%s] not found in repository %s", blueprintPath, ActiveRepo->GetName());
  std::string bytes = fetchFileContents(remote->DefinitionFile.Path, false);
  BlueprintConfig config = parseTemplateMetadata(bytes, blueprintPath, *this);
  // The join also cleans the result, so "../c" under "bp/x" gives "bp/c" and "./" gives "bp/x".
  // Path itself is left as the parser set it.
  for (auto& file : config.TemplateConfigs) file.FullPath = platform::url::Join({blueprintPath, file.Path});
  return config;
}

// ---- the configuration section ----

const ConfMap& DefaultRepositoryEntry() {
  // Built once on first use; the url comes from the build-time macro checked at the top of the
  // file.
  static const ConfMap entry = {
      {"name", DefaultBlueprintRepositoryName}, {"type", repository::ProviderHttp}, {"url", QZ_DEFAULT_BLUEPRINT_URL}};
  return entry;
}

namespace {

// A list of mappings of texts; nothing when the value is something else.
std::optional<std::vector<ConfMap>> DecodeRepositories(const yaml::Value& value) {
  // A null value gives an empty list, which is readable. Any non-sequence, non-mapping item,
  // non-text key, or nested value such as a list makes the whole value unreadable. Keys are
  // lower-cased, so keys differing only in case overwrite each other. A null item gives an empty
  // entry, and a null field gives "". Scalars are turned into text, so Token: 7 becomes "7".
  std::vector<ConfMap> list;
  if (value.isNull()) return list;
  const auto* seq = value.get<yaml::Sequence>();
  if (seq == nullptr) return std::nullopt;
  for (const auto& item : *seq) {
    ConfMap entry;
    if (!item.isNull()) {
      const auto* map = item.get<yaml::Mapping>();
      if (map == nullptr) return std::nullopt;
      for (const auto& [key, v] : *map) {
        const auto* keyText = key.get<std::string>();
        if (keyText == nullptr) return std::nullopt;
        switch (v.kind()) {
          case yaml::Value::Kind::Null: entry[ToLowerASCII(*keyText)] = ""; break;
          case yaml::Value::Kind::Bool:
          case yaml::Value::Kind::Int:
          case yaml::Value::Kind::Uint:
          case yaml::Value::Kind::Float:
          case yaml::Value::Kind::String: entry[ToLowerASCII(*keyText)] = platform::config::ToString(v); break;
          default: return std::nullopt;
        }
      }
    }
    list.push_back(std::move(entry));
  }
  return list;
}

// The inverse of DecodeRepositories for entries that are already text, used to write a completed
// list back into a registry.
yaml::Value ToValue(const std::vector<ConfMap>& list) {
  yaml::Sequence seq;
  for (const auto& entry : list) {
    yaml::Mapping map(std::initializer_list<yaml::MapItem>{});
    for (const auto& [k, v] : entry) map.set(yaml::Value(k), yaml::Value(v));
    seq.emplace_back(std::move(map));
  }
  return seq;
}

// Completes the current name and the repositories of a registry; gives whether the
// stored repositories were unreadable.
bool CompleteSection(platform::config::Registry& registry) {
  // The list is written back even when the stored value was unreadable, in which case only the
  // default entry remains. The caller then treats that case as an error and does not keep this
  // registry.
  if (registry.GetString(CurrentRepositoryKey).empty())
    registry.Set(CurrentRepositoryKey, DefaultBlueprintRepositoryName);
  Repositories repos = GetRepositoriesWithDefault(registry);
  registry.Set(RepositoriesKey, ToValue(repos.List));
  return repos.Unreadable;
}

}  // namespace

// Three outcomes. An unreadable value gives only the default entry, flagged unreadable. An empty
// list gives only the default entry. Otherwise, the first entry whose name equals the default name
// exactly (case sensitive) keeps its other keys, gets type http only when unset, and always gets
// the built-in url. When no entry has that name, the default entry is appended at the end.
Repositories GetRepositoriesWithDefault(const platform::config::Registry& registry) {
  std::optional<std::vector<ConfMap>> decoded = DecodeRepositories(registry.Get(RepositoriesKey));
  if (!decoded) return {{DefaultRepositoryEntry()}, true};
  if (decoded->empty()) return {{DefaultRepositoryEntry()}, false};
  for (auto& entry : *decoded) {
    if (Value(entry, "name") == DefaultBlueprintRepositoryName) {
      if (!IsSet(entry, "type")) entry["type"] = repository::ProviderHttp;
      entry["url"] = Value(DefaultRepositoryEntry(), "url");
      return {std::move(*decoded), false};
    }
  }
  decoded->push_back(DefaultRepositoryEntry());
  return {std::move(*decoded), false};
}

BlueprintSettings GetDefaultBlueprintSettings(platform::config::Registry& user, const std::string& defaultConfigPath) {
  BlueprintSettings settings;
  // The user registry is completed in memory first. So the later decode in
  // ConstructBlueprintContext always sees a list that includes the default entry.
  settings.CurrentRepo = user.GetString(CurrentRepositoryKey);
  if (settings.CurrentRepo.empty()) {
    user.Set(CurrentRepositoryKey, DefaultBlueprintRepositoryName);
    settings.CurrentRepo = DefaultBlueprintRepositoryName;
  }
  user.Set(RepositoriesKey, ToValue(GetRepositoriesWithDefault(user).List));

  // When no default file exists, nothing is read and none is created.
  if (!util::PathExists(defaultConfigPath, false)) return settings;
  // A registry read from the default file is completed separately from the user registry. Flag and
  // environment values bound to the user registry therefore never reach the file. Read and decode
  // failures are stored in Err rather than thrown.
  try {
    auto file = std::make_shared<platform::config::Registry>();
    file->SetConfigType("yaml");
    file->SetConfigFile(defaultConfigPath);
    file->ReadInConfig();
    if (CompleteSection(*file))
      throw Errorf("cannot decode %s of %s: not a list of mappings of texts", RepositoriesKey, defaultConfigPath);
    settings.DefaultConfig = std::move(file);
  } catch (const std::exception&) {
    settings.Err = std::current_exception();
  }
  return settings;
}

UpdateResult CreateOrUpdateBlueprintConfig(platform::config::Registry& user, const std::string& defaultConfigPath) {
  BlueprintSettings settings = GetDefaultBlueprintSettings(user, defaultConfigPath);
  UpdateResult result{settings.CurrentRepo, settings.Err};
  // On an error or a missing file, nothing is written, so an unreadable file is left as it was.
  if (result.Err || !settings.DefaultConfig) return result;
  try {
    // The whole file is re-marshalled from the registry's settings, not only the blueprint
    // section.
    std::string text = yaml::Marshal(settings.DefaultConfig->AllSettings());
    platform::fs::WriteFileAtomically(defaultConfigPath, text, 0600);
  } catch (const std::exception&) {
    result.Err = std::current_exception();
  }
  return result;
}

// ---- construction ----

namespace {

using Constructor =
    std::function<std::unique_ptr<BlueprintRepository>(const ConfMap& entry, const std::string& version)>;

// One constructor per provider key.
const std::map<std::string, Constructor>& Constructors() {
  // Only the zip and http constructors receive the CLI version; the others ignore it.
  static const std::map<std::string, Constructor> table = {
      {repository::ProviderZip,
       [](const ConfMap& entry, const std::string& version) {
         return repository::NewDefaultZipBlueprintRepository(entry, version);
       }},
      {repository::ProviderHttp,
       [](const ConfMap& entry, const std::string& version) {
         return repository::NewHttpBlueprintRepository(entry, version);
       }},
      {repository::ProviderLocal,
       [](const ConfMap& entry, const std::string&) { return repository::NewLocalBlueprintRepository(entry); }},
      {repository::ProviderGitHub,
       [](const ConfMap& entry, const std::string&) { return repository::NewGitHubBlueprintRepository(entry); }},
      {repository::ProviderGitLab,
       [](const ConfMap& entry, const std::string&) { return repository::NewGitLabBlueprintRepository(entry); }},
      {repository::ProviderBitbucket,
       [](const ConfMap& entry, const std::string&) { return repository::NewBitbucketBlueprintRepository(entry); }},
      {repository::ProviderBitbucketServer,
       [](const ConfMap& entry, const std::string&) {
         return repository::NewBitbucketServerBlueprintRepository(entry);
       }},
      {repository::ProviderMock,
       [](const ConfMap& entry, const std::string&) {
         // A mock entry without a branch uses "master".
         std::string branch = IsSet(entry, "branch") ? Value(entry, "branch") : "master";
         return std::make_unique<repository::MockBlueprintRepository>(Value(entry, "name"), "", branch);
       }},
  };
  return table;
}

// The archive of a location named on the command line.
const Constructor NewCustomZipBlueprintRepository = [](const ConfMap& entry, const std::string&) {
  return repository::NewCustomZipBlueprintRepository(entry);
};

}  // namespace

// Keys are compared exactly, which works because decoded keys are already lower-case. Password and
// token values are replaced outright; url and path keep their shape with the credentials redacted.
std::string EntryForDisplay(const ConfMap& entry) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [key, value] : entry) {
    if (!first) out += ' ';
    first = false;
    std::string shown = value;
    if (key == "password" || key == "token")
      shown = "******";
    else if (key == "url" || key == "path")
      shown = platform::url::RedactText(value);
    out += key + ":" + shown;
  }
  return out + "]";
}

// The update step runs first. Its failure only prints a message and never stops the build, which
// then uses the user registry as completed in memory.
BlueprintContext ConstructBlueprintContext(platform::config::Registry& user, const std::string& defaultConfigPath,
                                           const std::string& cliVersion) {
  util::Verbose("Updating CLI config %s with blueprint configuration\n", defaultConfigPath);
  UpdateResult updated = CreateOrUpdateBlueprintConfig(user, defaultConfigPath);
  if (updated.Err)
    util::Info("Failed to update default configuration for blueprint. Please update ~/.nuvemtra/config.yaml manually.");

  // The user registry was rewritten with a readable list just above, so the empty fallback covers
  // only a value that still fails to decode.
  std::vector<ConfMap> entries = DecodeRepositories(user.Get(RepositoriesKey)).value_or(std::vector<ConfMap>{});
  BlueprintContext ctx;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ConfMap& entry = entries[i];
    // A field set to an empty text counts as missing, as the case with type '' shows. Repositories
    // built before a failing entry are simply dropped.
    if (!IsSet(entry, "type") || !IsSet(entry, "name"))
      throw Errorf("repository with index %d doesn't have all mandatory fields set [type, name]", i);
    std::string provider = repository::GetRepoProvider(Value(entry, "type"));
    util::Verbose("Creating blueprint repo configuration %s\n", EntryForDisplay(entry));
    std::shared_ptr<BlueprintRepository> repo = Constructors().at(provider)(entry, cliVersion);
    ctx.DefinedRepos.push_back(repo);
    // Later matches overwrite earlier ones, so the last name that matches ignoring case becomes
    // active.
    if (ToLowerASCII(repo->GetName()) == ToLowerASCII(updated.CurrentRepo)) ctx.ActiveRepo = repo;
  }
  // The current name was defaulted earlier, so it is empty here only if the registry gives it back
  // empty.
  if (!ctx.ActiveRepo)
    throw Errorf("current repository name '%s' is not matching with any of the defined repositories",
                 updated.CurrentRepo);
  return ctx;
}

// A directory becomes a local repository named "cmd-arg". An existing file or reachable URL
// becomes an archive repository. Anything else is an error whose location is shown redacted.
BlueprintContext ConstructLocalBlueprintContext(const std::string& location) {
  std::shared_ptr<BlueprintRepository> repo;
  if (util::PathExists(location, true)) {
    repo = Constructors().at(repository::ProviderLocal)(
        {{"type", repository::ProviderLocal}, {"name", "cmd-arg"}, {"path", location}}, "");
  } else if (util::FileExists(location) || util::URLExists(location)) {
    repo = NewCustomZipBlueprintRepository({{"type", repository::ProviderZip}, {"name", "cmd-arg"}, {"path", location}},
                                           "");
  } else {
    throw Errorf("error: provided local repository directory [%s] is not valid", platform::url::RedactText(location));
  }
  BlueprintContext ctx;
  ctx.ActiveRepo = repo;
  ctx.DefinedRepos.push_back(repo);
  return ctx;
}

// Binding to the global registry lets a given flag value take the place of the current repository
// key, as the Rewrite test shows with a flagged repository becoming active.
void SetRootFlags(platform::cli::FlagSet& flags) {
  platform::cli::Flag& flag =
      flags.String(nullptr, CurrentRepositoryFlag, "", "", "Current active blueprint repository name");
  platform::config::Global().BindFlag(CurrentRepositoryKey, &flag);
}

}  // namespace bl::blueprint
