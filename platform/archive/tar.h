#pragma once
// A tar stream reader that reports every header as the archive holds it: the raw
// type byte (so that an unknown kind of entry can be refused by its flag), pax
// global headers as entries of their own, pax extended and GNU long-name headers
// applied to the entry they describe. Reads ustar, pax, GNU and old-style
// headers with octal or base-256 numbers; checks each header's checksum.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace platform::archive {

// A tar stream that cannot be read: "archive/tar: invalid tar header",
// "unexpected EOF", or the source's own failure.
class TarError : public errors::Error {
 public:
  using errors::Error::Error;
};

struct TarHeader {
  std::string name;  // long and pax names applied
  std::string linkname;
  char typeflag = '0';  // the raw flag; an old-style NUL flag reads '0', or '5' for a name ending "/"
  int64_t mode = 0;     // as recorded, type bits included
  int64_t size = 0;     // bytes of data that follow (0 for header-only kinds)
};

class TarReader {
 public:
  // Gives up to `size` bytes into `buf`, 0 at the end of the stream; throws to fail.
  using Source = std::function<std::size_t(char* buf, std::size_t size)>;
  explicit TarReader(Source source);

  // The next entry, skipping what is left of the current one's data; nothing at
  // the end of the archive (two zero blocks, or the end of the stream at a block
  // boundary). Throws TarError.
  std::optional<TarHeader> Next();
  // Hands the current entry's remaining data to the sink piece by piece. Throws
  // TarError ("unexpected EOF") when the stream ends early.
  void Read(const std::function<void(std::string_view)>& sink);

 private:
  // Fills exactly n bytes; false when the stream ended before the first byte;
  // throws "unexpected EOF" when it ended inside.
  bool readFull(char* buf, std::size_t n);
  void skip(int64_t n);
  std::string readData(int64_t size);

  Source source_;
  int64_t remaining_ = 0;  // data bytes of the current entry not yet read
  int64_t padding_ = 0;    // zero bytes after them up to the block boundary
};

}  // namespace platform::archive
