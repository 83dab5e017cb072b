// Document's entry points of the tag walk. They live apart from the walk because
// they read the session (the accepting server kinds add their metadata first, and
// the values come from it), which the walk itself never sees.
#include "blueprint-library/pkg/util/status.h"
#include "pkg/qz/artifact_zip.h"
#include "pkg/qz/context.h"
#include "pkg/qz/document.h"
#include "pkg/qz/tag_walk.h"
#include "yaml/encode.h"

namespace qz {

namespace {

void AddServerMetadata(Document& doc, Context* ctx) {
  if (ctx == nullptr) return;
  if (ctx->QZDeploy && ctx->QZDeploy->AcceptsDoc(doc)) ctx->QZDeploy->PreprocessDoc(doc);
  if (ctx->QZRelease && ctx->QZRelease->AcceptsDoc(doc)) ctx->QZRelease->PreprocessDoc(doc);
}

const std::map<std::string, std::string>& ValuesOf(const Context* ctx) {
  static const std::map<std::string, std::string> none;
  return ctx != nullptr ? ctx->values : none;
}

}  // namespace

void Document::Preprocess(Context* ctx, const std::string& artifactsDir) {
  AddServerMetadata(*this, ctx);
  ArtifactZip zip(artifactsDir);
  WalkCustomTags(*this, ValuesOf(ctx), artifactsDir, zip);
  if (zip.Started()) Zip = zip.Finish(yaml::Marshal(static_cast<const UnmarshalledDocument&>(*this)));
}

void Document::ConditionalPreprocess(Context* ctx, const std::string& artifactsDir) {
  AddServerMetadata(*this, ctx);
  ArtifactZip zip(artifactsDir);
  WalkCustomTags(*this, ValuesOf(ctx), artifactsDir, zip);
}

}  // namespace qz
