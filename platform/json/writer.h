#pragma once
// A compact JSON writer whose bytes match the standard Go encoder: object keys in
// byte order, "<", ">" and "&" escaped, U+2028/U+2029 escaped, every byte of
// invalid UTF-8 written as \ufffd, floating numbers in Go's shortest form.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::json {

// A value JSON cannot hold (NaN, infinities): "NaN cannot be written as JSON".
class UnsupportedValueError : public std::runtime_error {
 public:
  explicit UnsupportedValueError(const std::string& value);
};

// A kind of value JSON has no form for, named as the caller's type system names
// it: "a value of type func() cannot be written as JSON".
class UnsupportedTypeError : public std::runtime_error {
 public:
  explicit UnsupportedTypeError(const std::string& type);
};

// Misuse of the writer (a value where a key is due, unbalanced ends).
class WriterError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class Writer {
 public:
  enum class KeyOrder { Sorted, AsWritten };

  void Null();
  void Bool(bool v);
  void Int(std::int64_t v);
  void Uint(std::uint64_t v);
  void Float(double v);
  void String(std::string_view v);

  // Sorted objects keep their members until EndObject and then write them in
  // byte order of their keys, as a map is written; AsWritten suits records.
  void BeginObject(KeyOrder order = KeyOrder::Sorted);
  void Key(std::string_view key);
  void EndObject();
  void BeginArray();
  void EndArray();

  // The JSON text; empty until the top-level value is complete.
  const std::string& str() const;
  bool Complete() const;

 private:
  struct Level {
    bool object = false;
    KeyOrder order = KeyOrder::Sorted;
    bool expectKey = false;  // objects only
    std::size_t count = 0;
    std::string out;                                           // the members written so far (without brackets)
    std::vector<std::pair<std::string, std::string>> members;  // sorted objects
    std::string pendingKey;
  };
  void BeforeValue();
  void AfterValue(std::string text);

  std::vector<Level> stack_;
  std::string out_;
  bool done_ = false;
};

// A text as a Go JSON string, quotes included.
std::string Quote(std::string_view s);
// A floating number as the Go encoder writes it; throws UnsupportedValueError.
std::string FormatFloat(double v);

}  // namespace platform::json
