/*
 * Builds the full message text at construction and keeps the cause as an exception_ptr, so As can
 * later rethrow it and test its type.
 */
#include "platform/errors/errors.h"

#include <utility>

namespace platform::errors {

Error::Error(std::string message) : std::runtime_error(std::move(message)) {}

Error::Error(std::string_view message, const std::exception& cause)
    : std::runtime_error(std::string(message) + ": " + cause.what()), cause_(CaptureCause(cause)) {}

// The text starts as the bare message. A non-null cause is rethrown only to read its text, then
// the base is reassigned to "message: cause". A cause that is not a std::exception leaves the bare
// message.
Error::Error(std::string_view message, std::exception_ptr cause)
    : std::runtime_error(std::string(message)), cause_(std::move(cause)) {
  if (!cause_) return;
  try {
    std::rethrow_exception(cause_);
  } catch (const std::exception& e) {
    static_cast<std::runtime_error&>(*this) = std::runtime_error(std::string(message) + ": " + e.what());
  } catch (...) {}
}

// Appends no ": cause". Errorf uses this because its formatted text already contains the cause.
Error Error::WithCause(std::string text, std::exception_ptr cause) {
  Error e(std::move(text));
  e.cause_ = std::move(cause);
  return e;
}

std::exception_ptr CaptureCause(const std::exception& cause) {
  // Inside a handler for `cause` the original object can be kept with its type;
  // elsewhere only its text survives.
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& handled) {
      // Comparing addresses keeps the current exception only when `cause` is that very object, not
      // a copy or a different exception.
      if (&handled == &cause) return current;
    } catch (...) {}
  }
  // Otherwise an Error holding just the text is stored, so Is on the original type answers false.
  return std::make_exception_ptr(Error(cause.what()));
}

}  // namespace platform::errors
