#pragma once
// Small helpers the unit tests share.
#include <exception>
#include <functional>
#include <string>

#include "blueprint-library/pkg/util/status.h"

namespace testkit {

// The message of what f throws (the text of a run's end included), or
// "<no error>" when it returns normally.
inline std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  } catch (const bl::util::RunEnd& e) {
    return e.text;
  }
  return "<no error>";
}

}  // namespace testkit
