#include "platform/tmpl/internal.h"

namespace platform::tmpl {

FuncMap GenericFunctions() {
  FuncMap m;
  detail::AddStringFunctions(m);
  detail::AddConvertFunctions(m);
  detail::AddMathFunctions(m);
  detail::AddListFunctions(m);
  detail::AddDictFunctions(m);
  detail::AddFlowFunctions(m);
  return m;
}

}  // namespace platform::tmpl
