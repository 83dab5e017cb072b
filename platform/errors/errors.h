// Errors as exceptions carrying their exact message. A wrapped error reads
// "message: cause" and keeps the cause, so callers can still ask what it was.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/gofmt/gofmt.h"

namespace platform::errors {

class Error : public std::runtime_error {
 public:
  explicit Error(std::string message);
  // "message: <cause's text>". When called while `cause` is the exception being
  // handled, the cause keeps its own type for Is/As; otherwise only its text.
  Error(std::string_view message, const std::exception& cause);
  Error(std::string_view message, std::exception_ptr cause);

  static Error Wrap(std::string_view message, const std::exception& cause) { return Error(message, cause); }
  // An error whose text is already complete, keeping `cause` for Is/As.
  static Error WithCause(std::string text, std::exception_ptr cause);

  // The wrapped cause, or null.
  const std::exception_ptr& Cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

// A file or folder that does not exist.
class NotExist : public Error {
 public:
  using Error::Error;
};

// The end of an input was reached where more was expected, or where the reader stops.
class EndOfInput : public Error {
 public:
  using Error::Error;
};

// Whether `e`, or any cause wrapped inside it, is a T (Go's errors.As).
template <class T>
const T* As(const std::exception& e) {
  const std::exception* current = &e;
  std::exception_ptr hold;
  while (current != nullptr) {
    if (const auto* found = dynamic_cast<const T*>(current)) return found;
    const auto* wrapped = dynamic_cast<const Error*>(current);
    if (wrapped == nullptr || !wrapped->Cause()) return nullptr;
    hold = wrapped->Cause();
    current = nullptr;
    try {
      std::rethrow_exception(hold);
    } catch (const std::exception& next) {
      current = &next;
    } catch (...) {
      return nullptr;
    }
  }
  return nullptr;
}

template <class T>
bool Is(const std::exception& e) {
  return As<T>(e) != nullptr;
}

// fmt.Errorf: the formatted text; with "%w", the first error argument becomes the cause.
std::exception_ptr CaptureCause(const std::exception& cause);

template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  std::string text = gofmt::Sprintf(format, args...);
  if (format.find("%w") == std::string_view::npos) return Error(std::move(text));
  std::exception_ptr cause;
  (
      [&] {
        if constexpr (std::is_base_of_v<std::exception, A>) {
          if (!cause) cause = CaptureCause(args);
        }
      }(),
      ...);
  return Error::WithCause(std::move(text), std::move(cause));
}

}  // namespace platform::errors
