/*
 * Writes values as YAML by driving an event emitter. `encoder` wraps the emitter and turns each
 * scalar or collection step into a stream, document, scalar, mapping or sequence event, throwing
 * `Error` when the emitter rejects one. `value` dispatches a generic value by kind, recursing
 * through `mapv`, `itemsv` and `slicev`, while helpers turn floats, durations and times into text
 * and choose the scalar style for strings. Calls must follow stream order: `init`,
 * `documentStart`, the value's events, `documentEnd`, `finish`. `depth_` counts open collections,
 * and `flow_` carries a one-shot flow request into the next collection start.
 */
#include "yaml/encode.h"

#include <cmath>
#include <cstdio>

#include "platform/gofmt/gofmt.h"
#include "yaml/emitter.h"
#include "yaml/resolve.h"

namespace yaml {
namespace detail {
namespace {

constexpr std::string_view kNestingMessage = "cannot marshal value nested deeper than 1000 levels";

// ".123" for the fraction v / 10^prec without trailing zeros; empty when zero.
std::string fraction(uint64_t v, int prec) {
  // Precondition: v < 10^prec, so the digits fit in prec places. For example, v=120000000 and
  // prec=9 give "120000000", which is trimmed to ".12"; v=5 is padded to "000000005" and gives
  // ".000000005".
  if (v == 0) return {};
  std::string d = std::to_string(v);
  d.insert(0, static_cast<std::size_t>(prec) - d.size(), '0');
  while (!d.empty() && d.back() == '0') d.pop_back();
  return "." + d;
}

// Pads to at least two digits: 5 gives "05", and 12 stays "12".
std::string twoDigits(int64_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(v));
  return buf;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  // The shift moves the epoch to a day where the year begins in March, so leap days fall at the
  // end of a year. 146097 days make one 400-year Gregorian cycle. Trace for z=0: z=719468, era=4,
  // doe=135080, yoe=369, doy=306, mp=10, so d=1, m=1, and y=1969 is bumped to 1970.
  z += 719468;
  // Floor division, so days before the shifted epoch land in a negative era rather than rounding
  // toward zero.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next civil year, because the shifted year starts in March.
  if (m <= 2) ++y;
}

}  // namespace

void encodeFailf(const std::string& message) { throw Error("yaml: " + message); }

void checkEncodeDepth(int depth) {
  if (depth > max_nesting_depth) encodeFailf(std::string(kNestingMessage));
}

void inlineKeyConflict(const std::string& key) {
  throw Fault("Can't have key " + platform::gofmt::Quote(key) + " in inlined map; conflicts with struct field");
}

// Only the exact text "-" skips a field, so "-," does not. The part before the first comma is
// ignored here. Of the later comma-separated flags, only "inline" is recognised. For example,
// "name,omitempty,inline" sets only `inlined`.
Annotation parseAnnotation(std::string_view annotation) {
  Annotation a;
  if (annotation == "-") {
    a.skip = true;
    return a;
  }
  std::size_t comma = annotation.find(',');
  while (comma != std::string_view::npos) {
    std::size_t next = annotation.find(',', comma + 1);
    std::string_view flag = annotation.substr(comma + 1, next == std::string_view::npos ? next : next - comma - 1);
    if (flag == "inline") a.inlined = true;
    comma = next;
  }
  return a;
}

bool validUtf8(std::string_view s) {
  // An empty string counts as valid. ASCII bytes are stepped over one at a time, and other bytes
  // go through `decodeRune`, which reports the sequence width in w.
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t w;
    decodeRune(s, i, w);
    // Every valid sequence beyond ASCII is longer than one byte.
    if (w == 1) return false;
    i += w;
  }
  return true;
}

std::string formatFloat(double v, int bits) {
  // These spellings are the YAML names for the special floats, so they read back as floats.
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
  return platform::gofmt::FormatFloatShortest(v, bits);
}

std::string formatDuration(int64_t ns) { return platform::gofmt::FormatDuration(ns); }

std::string formatTime(const Time& t) {
  int64_t local = t.sec + t.offset;
  // Floor division, so times before the epoch still get a non-negative second-of-day. For example,
  // local=-1 gives days=-1 and secs=86399, which is 23:59:59 on the previous day.
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t secs = local - days * 86400;
  int64_t year;
  int month;
  int day;
  civilFromDays(days, year, month, day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(year), month, day,
                static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  std::string out = buf;
  // Nanoseconds are written with up to nine digits and trailing zeros trimmed. Zero writes no
  // fraction.
  out += fraction(static_cast<uint64_t>(t.nsec), 9);
  if (t.offset == 0) {
    out += 'Z';
  } else {
    // The offset is in seconds. For example, -19800 writes "-05:30"; leftover seconds of the
    // offset are not written.
    int32_t off = t.offset;
    out += off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    out += twoDigits(off / 3600) + ":" + twoDigits(off / 60 % 60);
  }
  return out;
}

// Sequences and map slices both sort as lists, and custom tags sort with records. Only the kind of
// a collection key takes part in ordering, not its content.
SortKey valueSortKey(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return SortKey::other(KeyKind::Null);
    case Value::Kind::Bool: return SortKey::boolean(*v.get<bool>());
    case Value::Kind::Int: return SortKey::signedNumber(*v.get<int64_t>(), KeyKind::Int);
    case Value::Kind::Uint: return SortKey::unsignedNumber(*v.get<uint64_t>(), KeyKind::Uint64);
    case Value::Kind::Float: return SortKey::floating(*v.get<double>(), KeyKind::Float64);
    case Value::Kind::String: return SortKey::string(*v.get<std::string>());
    case Value::Kind::CustomTag: return SortKey::other(KeyKind::Record);
    case Value::Kind::Sequence: return SortKey::other(KeyKind::List);
    case Value::Kind::Mapping: return SortKey::other(KeyKind::Map);
    case Value::Kind::MapSlice: return SortKey::other(KeyKind::List);
  }
  return SortKey::other(KeyKind::Null);
}

encoder::encoder() {
  // The emitter writes into `out_`, and `take` hands those bytes back. With unicode set, the
  // emitter may write non-ASCII characters as they are.
  yaml_emitter_initialize(emitter_);
  yaml_emitter_set_output_string(emitter_, out_);
  emitter_.unicode = true;
}

encoder::~encoder() = default;

void encoder::emit(yaml_event_t&& event) {
  if (!yaml_emitter_emit(emitter_, std::move(event))) {
    // The emitter's own problem text becomes the message. A fixed text is used when the emitter
    // gave none.
    encodeFailf(emitter_.problem.empty() ? std::string("unknown problem generating YAML content") : emitter_.problem);
  }
}

void encoder::init() {
  // `Marshal` calls `init` and then `documentStart`, which calls it again. The flag keeps the
  // stream start to a single event.
  if (doneInit_) return;
  yaml_event_t e;
  e.typ = yaml_event_type_t::stream_start;
  e.encoding = yaml_encoding_t::utf8;
  emit(std::move(e));
  doneInit_ = true;
}

void encoder::documentStart() {
  init();
  yaml_event_t e;
  e.typ = yaml_event_type_t::document_start;
  e.implicit = true;
  emit(std::move(e));
}

void encoder::documentEnd() {
  yaml_event_t e;
  e.typ = yaml_event_type_t::document_end;
  e.implicit = true;
  emit(std::move(e));
}

void encoder::finish() {
  // Cleared before the stream end so the emitter adds no closing "..." after an open-ended last
  // scalar.
  emitter_.open_ended = false;
  yaml_event_t e;
  e.typ = yaml_event_type_t::stream_end;
  emit(std::move(e));
}

void encoder::emitScalar(std::string value, std::string tag, yaml_scalar_style_t style) {
  yaml_event_t e;
  e.typ = yaml_event_type_t::scalar;
  // With no tag, both implicit flags let the emitter leave the tag out. A given tag is written
  // out.
  e.implicit = tag.empty();
  e.quoted_implicit = tag.empty();
  e.value = std::move(value);
  e.tag = std::move(tag);
  e.style = static_cast<yaml_style_t>(style);
  emit(std::move(e));
}

void encoder::nilv() { emitScalar("null", {}, yaml_scalar_style_t::plain); }

void encoder::boolv(bool v) { emitScalar(v ? "true" : "false", {}, yaml_scalar_style_t::plain); }

void encoder::intv(int64_t v) { emitScalar(std::to_string(v), {}, yaml_scalar_style_t::plain); }

void encoder::uintv(uint64_t v) { emitScalar(std::to_string(v), {}, yaml_scalar_style_t::plain); }

void encoder::floatv(double v, int bits) { emitScalar(formatFloat(v, bits), {}, yaml_scalar_style_t::plain); }

void encoder::timev(const Time& t) { emitScalar(formatTime(t), {}, yaml_scalar_style_t::plain); }

void encoder::durationv(const Duration& d) { stringv({}, formatDuration(d.ns)); }

void encoder::stringv(std::string_view tag, std::string_view text) {
  std::string value;
  std::string outTag(tag);
  bool canUsePlain = true;
  // Untagged bytes that are not UTF-8 fall back to base64. A caller-chosen tag cannot be kept for
  // them, so that case fails.
  if (!validUtf8(text)) {
    if (tag == binaryTag) encodeFailf("explicitly tagged !!binary data must be base64-encoded");
    if (!tag.empty()) encodeFailf("cannot marshal invalid UTF-8 data as " + shortTag(tag));
    // Bytes that are no text travel as base64 under the binary tag.
    outTag = binaryTag;
    value = encodeBase64(text);
  } else {
    // A plain "<<" reads back as a merge key, although resolution calls it a
    // text; it is quoted so that a text key stays a text key.
    if (tag.empty()) canUsePlain = resolvedTag(text) == strTag && !isBase60Float(text) && text != "<<";
    value = text;
  }
  yaml_scalar_style_t style;
  // Any newline selects a literal block, whatever the tag or plain check said.
  if (value.find('\n') != std::string::npos) {
    style = yaml_scalar_style_t::literal;
  } else if (canUsePlain) {
    style = yaml_scalar_style_t::plain;
  } else {
    style = yaml_scalar_style_t::double_quoted;
  }
  emitScalar(std::move(value), std::move(outTag), style);
}

void encoder::customtagv(const CustomTag& t) {
  // A tag or a value read from a file name or a document may hold any bytes;
  // the emitter only takes text.
  if (!validUtf8(t.Value) || !validUtf8(t.Tag)) {
    encodeFailf("cannot marshal invalid UTF-8 data as " + shortTag(t.Tag.empty() ? strTag : std::string_view(t.Tag)));
  }
  emitScalar(t.Value, t.Tag, yaml_scalar_style_t::plain);
}

void encoder::enter() {
  // Each collection start adds one level, and the matching end removes it. Opening level 1001
  // fails.
  if (++depth_ > max_nesting_depth) encodeFailf(std::string(kNestingMessage));
}

void encoder::mappingStart() {
  enter();
  yaml_event_t e;
  e.typ = yaml_event_type_t::mapping_start;
  e.implicit = true;
  e.style = static_cast<yaml_style_t>(flow_ ? yaml_mapping_style_t::flow : yaml_mapping_style_t::block);
  // The flow request applies only to this collection. Nested collections fall back to block style
  // unless asked again.
  flow_ = false;
  emit(std::move(e));
}

void encoder::mappingEnd() {
  --depth_;
  yaml_event_t e;
  e.typ = yaml_event_type_t::mapping_end;
  emit(std::move(e));
}

void encoder::sequenceStart() {
  enter();
  yaml_event_t e;
  e.typ = yaml_event_type_t::sequence_start;
  e.implicit = true;
  e.style = static_cast<yaml_style_t>(flow_ ? yaml_sequence_style_t::flow : yaml_sequence_style_t::block);
  flow_ = false;
  emit(std::move(e));
}

void encoder::sequenceEnd() {
  --depth_;
  yaml_event_t e;
  e.typ = yaml_event_type_t::sequence_end;
  emit(std::move(e));
}

void encoder::mapv(const Mapping& m) {
  mappingStart();
  // Keys are emitted in sort-key order rather than storage order, so the output does not depend on
  // how the map stores its entries.
  for (auto it : sortedEntries(m.begin(), m.end(), [](const MapItem& i) -> const Value& { return i.Key; })) {
    value(it->Key);
    value(it->Value);
  }
  mappingEnd();
}

void encoder::itemsv(const MapSlice& items) {
  mappingStart();
  // Map slices keep their stored order.
  for (const auto& item : items) {
    value(item.Key);
    value(item.Value);
  }
  mappingEnd();
}

void encoder::slicev(const Sequence& items) {
  sequenceStart();
  for (const auto& item : items) value(item);
  sequenceEnd();
}

void encoder::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return nilv();
    case Value::Kind::Bool: return boolv(*v.get<bool>());
    case Value::Kind::Int: return intv(*v.get<int64_t>());
    case Value::Kind::Uint: return uintv(*v.get<uint64_t>());
    // Generic floats are formatted as 64-bit floats.
    case Value::Kind::Float: return floatv(*v.get<double>(), 64);
    case Value::Kind::String: return stringv({}, *v.get<std::string>());
    case Value::Kind::CustomTag: return customtagv(*v.get<CustomTag>());
    case Value::Kind::Sequence: return slicev(*v.get<Sequence>());
    case Value::Kind::Mapping: return mapv(*v.get<Mapping>());
    case Value::Kind::MapSlice: return itemsv(*v.get<MapSlice>());
  }
}

}  // namespace detail
}  // namespace yaml
