#include "platform/gofmt/gofmt.h"

namespace platform::gofmt {

Arg Arg::Bool(bool v) { Arg a; a.kind_ = Kind::Bool; a.i_ = v ? 1 : 0; a.type_ = "bool"; return a; }
Arg Arg::Int(std::int64_t v, std::string type) { Arg a; a.kind_ = Kind::Int; a.i_ = v; a.type_ = std::move(type); return a; }
Arg Arg::Uint(std::uint64_t v, std::string type) { Arg a; a.kind_ = Kind::Uint; a.i_ = static_cast<std::int64_t>(v); a.type_ = std::move(type); return a; }
Arg Arg::Float(double v, int bits) { Arg a; a.kind_ = Kind::Float; a.f_ = v; a.i_ = bits; a.type_ = bits == 32 ? "float32" : "float64"; return a; }
Arg Arg::String(std::string v, std::string type) { Arg a; a.kind_ = Kind::String; a.s_ = std::move(v); a.type_ = std::move(type); return a; }
Arg Arg::Error(std::string m, std::string type) { Arg a; a.kind_ = Kind::Error; a.s_ = std::move(m); a.type_ = std::move(type); return a; }
Arg Arg::Duration(std::int64_t ns) { Arg a; a.kind_ = Kind::Duration; a.i_ = ns; a.type_ = "time.Duration"; return a; }
Arg Arg::List(std::vector<Arg> items, std::string type) { Arg a; a.kind_ = Kind::List; a.items_ = std::move(items); a.type_ = std::move(type); return a; }
Arg Arg::Map(std::vector<std::pair<Arg, Arg>> entries, std::string type) {
  Arg a; a.kind_ = Kind::Map; a.type_ = std::move(type);
  for (auto& [k, v] : entries) { a.items_.push_back(std::move(k)); a.items_.push_back(std::move(v)); }
  return a;
}
Arg Arg::Struct(std::vector<std::pair<std::string, Arg>> fields, std::string type) {
  Arg a; a.kind_ = Kind::Struct; a.type_ = std::move(type);
  for (auto& [k, v] : fields) { a.names_.push_back(std::move(k)); a.items_.push_back(std::move(v)); }
  return a;
}
Arg Arg::Custom(FormatFn fn, const void* object, std::string type) { Arg a; a.kind_ = Kind::Custom; a.fn_ = fn; a.obj_ = object; a.type_ = std::move(type); return a; }

void Printer::Print(const Arg&, char32_t) {}
void Printer::Pad(std::string_view text) { Write(text); }

std::string SprintfArgs(std::string_view format, std::span<const Arg>) { return std::string(format); }
std::string SprintArgs(std::span<const Arg>) { return std::string(); }

}  // namespace platform::gofmt
