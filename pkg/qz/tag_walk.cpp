/*
 * Replaces, in place, each custom-tagged value in one document's spec with what its tag resolves
 * to. It looks a value up in the map, expands a format with Substitute, reads a file below the
 * artifacts folder, or rewrites a "!file" tag to what the ZIP returns for it. A TagWalk only holds
 * references to the document, values, folder and ZIP, so all must outlive the WalkCustomTags call.
 * The walk descends through mappings, map slices and sequences.
 */
#include "pkg/qz/tag_walk.h"

#include <algorithm>
#include <vector>

#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "pkg/qz/substitute.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/url/url.h"

namespace qz {

namespace {

using platform::errors::Errorf;

std::string JoinPath(const std::string& dir, const std::string& path) {
  // With no artifacts folder, the path is only cleaned and so is resolved as given.
  return dir.empty() ? platform::url::Clean(path) : platform::url::Join({dir, path});
}

// One walk over one document's spec.
class TagWalk {
 public:
  TagWalk(Document& doc, const std::map<std::string, std::string>& values, const std::string& artifactsDir,
          ArtifactZip& zip)
      : doc_(doc), values_(values), artifactsDir_(artifactsDir), zip_(zip) {}

  void Walk() {
    // Walked where it lies: the resolved values must land in the document itself.
    if (auto* map = doc_.Spec.get<yaml::Mapping>()) {
      // Only a mapping, or a sequence made entirely of mappings, is walked; any other spec is left
      // untouched.
      processMap(*map);
    } else if (auto* list = doc_.Spec.get<yaml::Sequence>()) {
      bool allMaps =
          std::all_of(list->begin(), list->end(), [](const yaml::Value& v) { return v.is<yaml::Mapping>(); });
      // A sequence holding even one non-mapping is skipped whole, not partly.
      if (allMaps) {
        for (auto& item : *list) processMap(*item.get<yaml::Mapping>());
      }
    }
  }

 private:
  void processMap(yaml::Mapping& map) {
    // Keys are copied first and each value is found again by key, so no iterator of the map is
    // held while values are replaced.
    std::vector<yaml::Value> keys;
    keys.reserve(map.size());
    for (const auto& item : map) keys.push_back(item.Key);
    for (const auto& key : keys) {
      if (auto* value = map.find(key)) processValue(*value);
    }
  }

  void processValue(yaml::Value& value) {
    if (const auto* tag = value.get<yaml::CustomTag>()) {
      // The tag is overwritten by its result, which is not walked again: a "!format" result
      // containing percent signs stays literal.
      value = processCustomTag(*tag);
    } else if (auto* map = value.get<yaml::Mapping>()) {
      processMap(*map);
    } else if (auto* slice = value.get<yaml::MapSlice>()) {
      for (auto& item : *slice) processValue(item.Value);
    } else if (auto* list = value.get<yaml::Sequence>()) {
      for (auto& item : *list) processValue(item);
    }
  }

  yaml::Value processCustomTag(const yaml::CustomTag& tag) {
    if (tag.Tag == "!value") return processValueTag(tag);
    if (tag.Tag == "!format") return yaml::Value(Substitute(tag.Value, values_));
    if (tag.Tag == "!source") return processSourceTag(tag);
    if (tag.Tag == "!file") return processFileTag(tag);
    // Any tag other than the four known ones throws, naming the tag and its text.
    throw Errorf("unknown tag %s %s", tag.Tag, tag.Value);
  }

  yaml::Value processValueTag(const yaml::CustomTag& tag) {
    auto found = values_.find(tag.Value);
    if (found == values_.end()) throw Errorf("No value found for !value %s", tag.Value);
    bl::util::Verbose("\tSubstituting value for [%s]\n", tag.Value);
    return yaml::Value(found->second);
  }

  yaml::Value processSourceTag(const yaml::CustomTag& tag) {
    // The path is validated before it is joined to the artifacts folder.
    bl::util::ValidateFilePath(tag.Value, "!source tag");
    std::string full = JoinPath(artifactsDir_, tag.Value);
    return yaml::Value(platform::fs::ReadFile(full));
  }

  yaml::Value processFileTag(const yaml::CustomTag& tag) {
    // Without Process.File, the tag is returned unchanged.
    if (!doc_.Process.File) return yaml::Value(tag);
    // The path is cleaned before the folder check, and the cleaned path is both validated and
    // added.
    std::string path = platform::url::Clean(tag.Value);
    if (artifactsDir_.empty()) throw Errorf("cannot process %s tags if artifactsDir has not been set", "!file");
    bl::util::ValidateFilePath(path, "!file tag");
    // The tag keeps its name but now carries what zip_.Add returned for the cleaned path.
    return yaml::Value(yaml::CustomTag{"!file", zip_.Add(path)});
  }

  Document& doc_;
  const std::map<std::string, std::string>& values_;
  const std::string& artifactsDir_;
  ArtifactZip& zip_;
};

}  // namespace

void WalkCustomTags(Document& doc, const std::map<std::string, std::string>& values, const std::string& artifactsDir,
                    ArtifactZip& zip) {
  TagWalk(doc, values, artifactsDir, zip).Walk();
}

}  // namespace qz
