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
#include "pkg/qz/substitute.h"
#include "platform/archive/zip_writer.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/url/url.h"
#include "yaml/encode.h"

namespace qz {

namespace {

// Built with every other record table when the program's tables are checked.
const bool registered = yaml::registerRecord<UnmarshalledDocument>();

}  // namespace

DocumentReader::DocumentReader(std::istream& in) : decoder_(in) { decoder_.SetStrict(true); }

Document DocumentReader::ReadNextYamlDocumentWithProcess(const ToProcess& process) {
  Document doc;
  doc.Process = process;
  auto place = [&doc](int64_t line, int64_t column) {
    doc.Line = line == 0 ? 1 : line + 2;
    doc.Column = column;
  };
  UnmarshalledDocument content;
  try {
    yaml::Position at = decoder_.DecodeWithPosition(content);
    place(at.line, at.column);
  } catch (const yaml::EndOfInput&) {
    throw;
  } catch (const yaml::TypeError& e) {
    place(e.line, e.column);
    throw DocumentDecodeError(std::move(doc), e.what());
  } catch (const yaml::Error& e) {
    place(0, 0);
    throw DocumentDecodeError(std::move(doc), e.what());
  }
  static_cast<UnmarshalledDocument&>(doc) = std::move(content);
  return doc;
}

}  // namespace qz

namespace qz {

void Document::Cleanup() {
  if (Zip.empty()) return;
  bl::util::Verbose("\tdeleting temporary file %s\n", Zip);
  platform::fs::RemoveTemporary(Zip);
  Zip.clear();
}

std::string Document::RenderYamlDocument() const {
  return yaml::Marshal(static_cast<const UnmarshalledDocument&>(*this));
}

}  // namespace qz
