/*
 * Builds the complete table of template functions by starting with an empty FuncMap and letting
 * each category's registration helper add its entries in turn, then returning the filled map.
 */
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
  detail::AddDateFunctions(m);
  detail::AddEnvFunctions(m);
  detail::AddEncodingFunctions(m);
  detail::AddRandomFunctions(m);
  detail::AddCryptoFunctions(m);
  detail::AddVersionFunctions(m);
  detail::AddRegexFunctions(m);
  detail::AddUrlFunctions(m);
  return m;
}

}  // namespace platform::tmpl
