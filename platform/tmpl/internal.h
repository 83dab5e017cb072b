#pragma once
// Helpers shared by the engine's files and the function groups; not part of
// the module's face.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gofmt/gofmt.h"
#include "platform/tmpl/tmpl.h"

namespace platform::tmpl::detail {

// Depth of printing and deep operations; a dict may hold itself.
constexpr int kMaxDepth = 1000;
// Results of repeat, until, untilStep, rand*, indent and friends.
constexpr size_t kMaxResultBytes = 16u << 20;
constexpr size_t kMaxResultItems = 1000000;
// Whole output of one execution.
constexpr size_t kMaxOutputBytes = 64u << 20;

// Throws FuncError("... nests deeper than 1000 levels") past kMaxDepth.
void CheckDepth(int depth);
// Throws FuncError when a result would pass the caps above.
void CheckResultBytes(size_t n);
void CheckResultItems(size_t n);

// The value as a gofmt argument (missing passes as nil).
gofmt::Arg GoArg(const Value& v, int depth = 0);

// Lenient conversions, as template function libraries make them.
std::string ToText(const Value& v);           // texts as they are, the rest as %v; nil "<nil>"
std::string Str(const Value& v);              // a text argument: nil as "", the rest as ToText
int64_t ToInt64(const Value& v);              // numbers, numeric texts, bools; else 0
double ToFloat64(const Value& v);             // the same as a float
List ToList(const Value& v, const char* fn);  // a list, else FuncError "Cannot ... type T"

// Go integer text: sign, 0x/0o/0b/0 prefixes, "_"; false when it is not one or does not fit.
bool ParseGoInt(std::string_view text, int64_t& out, bool* overflow = nullptr);

// Whether the value is "empty" as `default` and `empty` judge.
bool IsEmpty(const Value& v);

// Deep copy of maps and lists (maps fresh, so `set` on the copy leaves the original).
Value DeepCopy(const Value& v, int depth = 0);

// Go's time layouts ("2006-01-02 15:04:05") and zones.
std::string FormatTime(const Time& t, std::string_view layout);
std::string TimeString(const Time& t);  // Time.String(): "2006-01-02 15:04:05.999999999 -0700 MST"
// Both throw FuncError("time outside the years 0 to 9999") unless the time, as shown
// in its zone, lies in those years with its nanoseconds under a second.
[[noreturn]] void TimeOutOfRange();
Time InZone(int64_t sec, int32_t nsec, const std::string& zone);  // "" or "Local": local zone; unknown: UTC
Time LocalTime(int64_t sec, int32_t nsec);
// Reads text by a layout in the zone given (a zone in the text wins); false when it does not fit.
bool TryParseTime(std::string_view layout, std::string_view text, const std::string& zone, Time& out);

// The clock of now and ago; tests set a fixed one.
extern std::function<void(int64_t& sec, int32_t& nsec)> Clock;

// Whether an environment variable holds one of the program's credentials
// (QZ_..._PASSWORD, _TOKEN, _PAT, _CREDENTIALS); env and expandenv give "" for them.
bool IsCredentialVariable(std::string_view name);

// Registers the maps made while a template runs, so cycles made with `set` can
// be broken when it ends.
void RegisterMap(const std::shared_ptr<Map>& m);
class MapArena {
 public:
  explicit MapArena(const Value* root);
  ~MapArena();
  MapArena(const MapArena&) = delete;
  MapArena& operator=(const MapArena&) = delete;

 private:
  const Value* root_;
  std::vector<std::weak_ptr<Map>> maps_;
  MapArena* outer_;
  friend void RegisterMap(const std::shared_ptr<Map>& m);
};

// The function groups fill the general table.
void AddStringFunctions(FuncMap& m);
void AddConvertFunctions(FuncMap& m);
void AddMathFunctions(FuncMap& m);
void AddListFunctions(FuncMap& m);
void AddDictFunctions(FuncMap& m);
void AddFlowFunctions(FuncMap& m);
void AddDateFunctions(FuncMap& m);
void AddEnvFunctions(FuncMap& m);
void AddEncodingFunctions(FuncMap& m);
void AddRandomFunctions(FuncMap& m);
void AddCryptoFunctions(FuncMap& m);
void AddVersionFunctions(FuncMap& m);
void AddRegexFunctions(FuncMap& m);
void AddUrlFunctions(FuncMap& m);

// Registration helpers for the groups.
inline void Def(FuncMap& m, const char* name, int minArgs, int maxArgs, Function::Fn fn) {
  m[name] = Function{std::move(fn), minArgs, maxArgs};
}

}  // namespace platform::tmpl::detail
