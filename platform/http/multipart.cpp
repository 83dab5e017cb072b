/*
 * Writes a multipart/form-data body holding a single file part, framed by a boundary that is
 * either given or drawn at random. Prefix holds the opening boundary and the part headers with
 * escaped names, Body streams the file between Prefix and Suffix, and ContentLength adds the same
 * sizes so the length is known without reading the file.
 */
#include "platform/http/multipart.h"

#include <cerrno>
#include <cstring>

#include "platform/crypto/crypto.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"

namespace platform::http {

std::string RandomBoundary() {
  unsigned char bytes[30];
  if (!crypto::RandomBytes(bytes, sizeof bytes)) throw errors::Error("cannot read from the secure random source");
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    // High nibble first, so the byte 0xa7 becomes "a7".
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

std::string EscapeQuotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

MultipartFile::MultipartFile(std::string field, std::string fileName)
    : MultipartFile(std::move(field), std::move(fileName), RandomBoundary()) {}

MultipartFile::MultipartFile(std::string field, std::string fileName, std::string boundary)
    : field_(std::move(field)), fileName_(std::move(fileName)), boundary_(std::move(boundary)) {}

std::string MultipartFile::ContentType() const { return "multipart/form-data; boundary=" + boundary_; }

std::string MultipartFile::Prefix() const {
  return "--" + boundary_ + "\r\n" + "Content-Disposition: form-data; name=\"" + EscapeQuotes(field_) +
         "\"; filename=\"" + EscapeQuotes(fileName_) + "\"\r\n" + "Content-Type: application/octet-stream\r\n\r\n";
}

std::string MultipartFile::Suffix() const { return "\r\n--" + boundary_ + "--\r\n"; }

std::string MultipartFile::Body(std::istream& content) const {
  std::string body = Prefix();
  char buf[65536];
  while (content) {
    content.read(buf, sizeof buf);
    // The last read stops short and sets eof and fail, ending the loop, but its gcount bytes are
    // still appended.
    body.append(buf, static_cast<size_t>(content.gcount()));
  }
  // Only badbit counts as a failure, and errno falls back to EIO when the stream left it at zero.
  if (content.bad()) throw errors::Error("read: " + fs::ErrnoText(errno ? errno : EIO));
  body += Suffix();
  return body;
}

}  // namespace platform::http
