#pragma once
// Small helpers the unit tests share.
#include <exception>
#include <functional>
#include <string>

namespace testkit {

// The message of what f throws, or "<no error>" when it returns normally.
inline std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace testkit
