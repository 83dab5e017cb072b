#pragma once
// As-code documents as read from a YAML stream: their content, where each one
// starts, and the files they came from.
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "pkg/qz/scm.h"
#include "yaml/yaml.h"

namespace qz {

struct Context;

// The part of a document that is read from and written back to YAML.
struct UnmarshalledDocument {
  std::string Kind;
  std::string ApiVersion;
  yaml::Mapping Metadata;
  yaml::Value Spec;
  yaml::Value Data;
};

// Which custom tags may be resolved; only File is consulted.
struct ToProcess {
  bool File = false;
  bool Format = false;
  bool Value = false;
};

struct Document : UnmarshalledDocument {
  // 1 for a document on the file's first line, else the decoder's 0-based start
  // plus 2: the 1-based line after a "---" marker.
  int64_t Line = 0;
  int64_t Column = 0;  // the decoder's 0-based start column
  std::string Zip;     // the temporary artifacts ZIP, "" when none
  ToProcess Process;

  // Resolves the custom tags of the spec in place (after the accepting server
  // kinds added their metadata); with "!file" tags, Zip names the finished
  // artifact ZIP. Throws platform::errors::Error; no ZIP is left behind then.
  void Preprocess(Context* ctx, const std::string& artifactsDir);
  // The same resolution without finishing an artifact ZIP.
  void ConditionalPreprocess(Context* ctx, const std::string& artifactsDir);
  // Removes the artifact ZIP, if any.
  void Cleanup();
  std::string RenderYamlDocument() const;
};

// One file that was read, with its documents in file order.
struct FileWithDocuments {
  std::vector<std::string> Imports;   // absolute paths, in document and list order
  std::optional<std::string> Parent;  // the importing file; none for a file the caller named
  std::vector<std::shared_ptr<Document>> Documents;
  std::string FileName;
  qz::SCMInfo SCMInfo;  // empty in every field when none were gathered
};

// A document that could not be decoded: the failed document carries only its
// position and switches; the text is the codec's.
class DocumentDecodeError : public std::runtime_error {
 public:
  DocumentDecodeError(Document failed, const std::string& text) : std::runtime_error(text), Failed(std::move(failed)) {}
  Document Failed;
};

// Reads the documents of one stream, strictly: unknown and repeated keys fail.
class DocumentReader {
 public:
  // The stream must outlive the reader.
  explicit DocumentReader(std::istream& in);

  // The next document. Throws yaml::EndOfInput at the end of the stream and
  // DocumentDecodeError for a document that does not decode. The document
  // carries `process` for its tag walk.
  Document ReadNextYamlDocumentWithProcess(const ToProcess& process);

 private:
  yaml::Decoder decoder_;
};

}  // namespace qz

template <>
struct yaml::Record<qz::UnmarshalledDocument> {
  static constexpr std::string_view name = "qz.unmarshalleddocument";
  static constexpr auto fields = std::make_tuple(YAML_FIELD(qz::UnmarshalledDocument, Kind, "kind"),
                                                 YAML_FIELD(qz::UnmarshalledDocument, ApiVersion, "apiVersion"),
                                                 YAML_FIELD(qz::UnmarshalledDocument, Metadata, "metadata,omitempty"),
                                                 YAML_FIELD(qz::UnmarshalledDocument, Spec, "spec,omitempty"),
                                                 YAML_FIELD(qz::UnmarshalledDocument, Data, "data,omitempty"));
};
