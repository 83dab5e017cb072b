#pragma once
// A multipart/form-data body of one file part, as a form upload sends it: the
// framing before the file, the file's bytes, and the closing boundary.
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

namespace platform::http {

// 30 random bytes from the secure source as 60 lower-case hexadecimal digits;
// throws errors::Error when the source fails.
std::string RandomBoundary();

// "\" and "\"" escaped with a backslash, as names inside a Content-Disposition.
std::string EscapeQuotes(std::string_view s);

class MultipartFile {
 public:
  // `field` is the form field, `fileName` the name the server is told.
  MultipartFile(std::string field, std::string fileName);
  MultipartFile(std::string field, std::string fileName, std::string boundary);

  const std::string& Boundary() const { return boundary_; }
  // "multipart/form-data; boundary=<boundary>"
  std::string ContentType() const;
  // The boundary and the part's headers, up to the first byte of the file.
  std::string Prefix() const;
  // The line end after the file and the closing boundary.
  std::string Suffix() const;
  std::uint64_t ContentLength(std::uint64_t fileSize) const { return Prefix().size() + fileSize + Suffix().size(); }

  // The whole body with the file read from `content`; throws errors::Error with the
  // read failure's text.
  std::string Body(std::istream& content) const;

 private:
  std::string field_;
  std::string fileName_;
  std::string boundary_;
};

}  // namespace platform::http
