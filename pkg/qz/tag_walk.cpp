// The custom tags of a document resolved where they stand (!value, !format,
// !source, !file), and the artifact ZIP that the !file tags fill. Document's
// Preprocess and ConditionalPreprocess are the entry points.
#include "pkg/qz/document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "pkg/qz/context.h"
#include "pkg/qz/substitute.h"
#include "platform/archive/zip_writer.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/url/url.h"
#include "yaml/encode.h"

namespace qz {

namespace {

using platform::errors::Errorf;

std::string JoinPath(const std::string& dir, const std::string& path) {
  return dir.empty() ? platform::url::Clean(path) : platform::url::Join({dir, path});
}

// One resolution run over one document. An artifact ZIP that was started and not
// handed over to the document is removed when the run ends.
class PreprocessState {
 public:
  PreprocessState(Document& doc, Context* ctx, std::string artifactsDir)
      : doc_(doc), ctx_(ctx), artifactsDir_(std::move(artifactsDir)) {}
  ~PreprocessState() { Discard(); }
  PreprocessState(const PreprocessState&) = delete;
  PreprocessState& operator=(const PreprocessState&) = delete;

  void Walk() {
    if (ctx_ != nullptr) {
      if (ctx_->QZDeploy && ctx_->QZDeploy->AcceptsDoc(doc_)) ctx_->QZDeploy->PreprocessDoc(doc_);
      if (ctx_->QZRelease && ctx_->QZRelease->AcceptsDoc(doc_)) ctx_->QZRelease->PreprocessDoc(doc_);
    }
    // Walked where it lies: the resolved values must land in the document itself.
    if (auto* map = doc_.Spec.get<yaml::Mapping>()) {
      processMap(*map);
    } else if (auto* list = doc_.Spec.get<yaml::Sequence>()) {
      bool allMaps = std::all_of(list->begin(), list->end(), [](const yaml::Value& v) { return v.is<yaml::Mapping>(); });
      if (allMaps) {
        for (auto& item : *list) processMap(*item.get<yaml::Mapping>());
      }
    }
  }

  // Adds "index.yaml" and hands the finished ZIP to the document.
  void Finish() {
    if (!writer_) return;
    writer_->Create("index.yaml");
    writer_->Write(yaml::Marshal(static_cast<const UnmarshalledDocument&>(doc_)));
    writer_->Close();
    sink_->Flush();
    zip_->Close();
    zip_->Keep();
    doc_.Zip = zip_->path();
    Discard();
  }

 private:
  void Discard() {
    writer_.reset();
    sink_.reset();
    zip_.reset();
  }

  void processMap(yaml::Mapping& map) {
    std::vector<yaml::Value> keys;
    keys.reserve(map.size());
    for (const auto& item : map) keys.push_back(item.Key);
    for (const auto& key : keys) {
      if (auto* value = map.find(key)) processValue(*value);
    }
  }

  void processValue(yaml::Value& value) {
    if (const auto* tag = value.get<yaml::CustomTag>()) {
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
    if (tag.Tag == "!format") return yaml::Value(Substitute(tag.Value, values()));
    if (tag.Tag == "!source") return processSourceTag(tag);
    if (tag.Tag == "!file") return processFileTag(tag);
    throw Errorf("unknown tag %s %s", tag.Tag, tag.Value);
  }

  const std::map<std::string, std::string>& values() const {
    static const std::map<std::string, std::string> none;
    return ctx_ != nullptr ? ctx_->values : none;
  }

  yaml::Value processValueTag(const yaml::CustomTag& tag) {
    auto found = values().find(tag.Value);
    if (found == values().end()) throw Errorf("No value found for !value %s", tag.Value);
    bl::util::Verbose("\tSubstituting value for [%s]\n", tag.Value);
    return yaml::Value(found->second);
  }

  yaml::Value processSourceTag(const yaml::CustomTag& tag) {
    bl::util::ValidateFilePath(tag.Value, "!source tag");
    std::string full = JoinPath(artifactsDir_, tag.Value);
    return yaml::Value(platform::fs::ReadRegularFile(full));
  }

  yaml::Value processFileTag(const yaml::CustomTag& tag) {
    if (!doc_.Process.File) return yaml::Value(tag);
    std::string path = platform::url::Clean(tag.Value);
    if (artifactsDir_.empty()) throw Errorf("cannot process %s tags if artifactsDir has not been set", "!file");
    bl::util::ValidateFilePath(path, "!file tag");
    if (!writer_) Open();
    std::string entry;
    auto added = addedPaths_.find(path);
    if (added != addedPaths_.end()) {
      entry = added->second;
      bl::util::Verbose("\tfile %s has already been added to the ZIP file. Skipping it for %s\n", path, entry);
    } else {
      entry = writeFileOrDir(path);
    }
    return yaml::Value(yaml::CustomTag{"!file", entry});
  }

  void Open() {
    zip_.emplace("yaml");
    bl::util::Verbose("\tfirst !file tag found, creating temporary ZIP file %s\n", zip_->path());
    sink_ = std::make_unique<platform::archive::FdSink>(zip_->fd(), zip_->path());
    writer_ = std::make_unique<platform::archive::ZipWriter>(sink_->sink());
  }

  std::string writeFileOrDir(const std::string& path) {
    std::string full = JoinPath(artifactsDir_, path);
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0) throw platform::fs::Error::Path("stat", full, errno);
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) throw platform::fs::Error::NotRegular("open", full, st.st_mode);
    ++count_;
    std::string entry = std::to_string(count_) + "/" + platform::url::Base(path);
    addedPaths_[path] = entry;
    if (S_ISDIR(st.st_mode)) {
      bl::util::Verbose("\tadding directory for !file %s\n", path);
      writer_->Create(entry);
      platform::archive::ZipWriter inner(writer_->EntrySink());
      platform::archive::WriteTree(inner, full);
      inner.Close();
    } else {
      bl::util::Verbose("\tadding file for !file %s\n", path);
      platform::fs::OpenRegularFile(full);
      writer_->Create(entry);
      platform::archive::CopyFile(*writer_, full);
    }
    return entry;
  }

  Document& doc_;
  Context* ctx_;
  std::string artifactsDir_;
  int count_ = 0;
  std::optional<platform::fs::TempFile> zip_;
  std::unique_ptr<platform::archive::FdSink> sink_;
  std::unique_ptr<platform::archive::ZipWriter> writer_;
  std::map<std::string, std::string> addedPaths_;
};

}  // namespace

void Document::Preprocess(Context* ctx, const std::string& artifactsDir) {
  PreprocessState state(*this, ctx, artifactsDir);
  state.Walk();
  state.Finish();
}

void Document::ConditionalPreprocess(Context* ctx, const std::string& artifactsDir) {
  PreprocessState state(*this, ctx, artifactsDir);
  state.Walk();
}

}  // namespace qz
