// Dates: date, date_in_zone, dateInZone, date_modify, dateModify, now, htmlDate,
// htmlDateInZone, ago, toDate, unixEpoch. Layouts are reference-time layouts
// ("2006-01-02"); the local zone is the default; an unknown zone is UTC.
#include <chrono>

#include "platform/tmpl/internal.h"

namespace platform::tmpl::detail {

std::function<void(int64_t& sec, int32_t& nsec)> Clock = [](int64_t& sec, int32_t& nsec) {
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  sec = ns / 1000000000;
  nsec = static_cast<int32_t>(ns % 1000000000);
};

namespace {

using Args = std::vector<Value>;

Time Now() {
  int64_t sec = 0;
  int32_t nsec = 0;
  Clock(sec, nsec);
  return LocalTime(sec, nsec);
}

// A date argument: a time, seconds since 1970 as an integer, else now.
Time DateArg(const Value& v) {
  if (v.kind() == Value::Kind::Time) return v.time();
  if (v.kind() == Value::Kind::Int) return Time{v.integer(), 0, 0, "UTC"};
  return Now();
}

std::string InZoneText(const std::string& layout, const Value& date, const std::string& zone) {
  Time t = DateArg(date);
  return FormatTime(InZone(t.sec, t.nsec, zone), layout);
}

const Time& TimeArg(const Value& v) {
  if (v.kind() != Value::Kind::Time) throw FuncError("wrong type for value; expected time.Time; got " + v.TypeName());
  return v.time();
}

// Go's duration text: "1h2m3.5s", "-90m", "300ms"; false when it is not one or
// lies outside -2^63..2^63-1 ns. Whole numbers are counted exactly in integers, so
// every bound holds to the last nanosecond; only a fraction goes through a double.
bool ParseDuration(std::string_view s, int64_t& out) {
  constexpr uint64_t kEdge = uint64_t{1} << 63;
  if (s.empty()) return false;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") {
    out = 0;
    return true;
  }
  if (s.empty()) return false;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return false;
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      if (whole > kEdge / 10) return false;
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      if (whole > kEdge) return false;
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    uint64_t fraction = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t k = 0;
      bool overflow = false;
      for (; k < s.size() && isDigit(s[k]); ++k) {
        // Digits past what a nanosecond can show are read and dropped.
        if (overflow || fraction > (kEdge - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t next = fraction * 10 + static_cast<uint64_t>(s[k] - '0');
        if (next > kEdge) {
          overflow = true;
          continue;
        }
        fraction = next;
        scale *= 10;
      }
      post = k > 0;
      s.remove_prefix(k);
    }
    if (!pre && !post) return false;
    size_t u = 0;
    while (u < s.size() && !(s[u] == '.' || isDigit(s[u]))) ++u;
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t scaleNs;
    if (unit == "ns")
      scaleNs = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs")
      scaleNs = 1000;
    else if (unit == "ms")
      scaleNs = 1000000;
    else if (unit == "s")
      scaleNs = 1000000000;
    else if (unit == "m")
      scaleNs = 60000000000;
    else if (unit == "h")
      scaleNs = 3600000000000;
    else
      return false;
    if (whole > kEdge / scaleNs) return false;
    whole *= scaleNs;
    if (fraction > 0) {
      // At most an hour's nanoseconds (3.6e12): well inside a double's exact range.
      whole += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(scaleNs) / scale));
      if (whole > kEdge) return false;
    }
    if (whole > kEdge - total) return false;
    total += whole;
  }
  if (neg) {
    out = static_cast<int64_t>(0 - total);
    return true;
  }
  if (total > kEdge - 1) return false;
  out = static_cast<int64_t>(total);
  return true;
}

Time AddNanos(const Time& t, int64_t d) {
  int64_t sec = 0;
  if (__builtin_add_overflow(t.sec, d / 1000000000, &sec)) TimeOutOfRange();
  int64_t nsec = t.nsec + d % 1000000000;
  if (nsec < 0) nsec += 1000000000, --sec;
  if (nsec >= 1000000000) nsec -= 1000000000, ++sec;
  Time r = t;
  r.sec = sec;
  r.nsec = static_cast<int32_t>(nsec);
  if (t.offset == 0 && t.zone == "UTC") return r;
  // A local time stays local: its offset follows daylight saving time.
  Time before = LocalTime(t.sec, t.nsec);
  if (before.offset == t.offset && before.zone == t.zone) return LocalTime(sec, r.nsec);
  return r;
}

// Nanoseconds from t to (sec, nsec), held to the range of a duration.
int64_t Since(int64_t sec, int32_t nsec, const Time& t) {
  int64_t s = 0, ns = 0, d = 0;
  if (__builtin_sub_overflow(sec, t.sec, &s) || __builtin_mul_overflow(s, int64_t{1000000000}, &ns) ||
      __builtin_add_overflow(ns, int64_t{nsec} - t.nsec, &d))
    return sec > t.sec ? INT64_MAX : INT64_MIN;
  return d;
}

// Rounded to whole seconds, halves away from zero; a duration that would pass the
// range keeps its end.
int64_t RoundSeconds(int64_t d) {
  const int64_t m = 1000000000;
  int64_t r = d % m;
  auto lessThanHalf = [](int64_t x, int64_t y) {
    return static_cast<uint64_t>(x) + static_cast<uint64_t>(x) < static_cast<uint64_t>(y);
  };
  int64_t out = 0;
  if (d < 0) {
    r = -r;
    if (lessThanHalf(r, m)) return d + r;
    return __builtin_add_overflow(d, r - m, &out) ? INT64_MIN : out;
  }
  if (lessThanHalf(r, m)) return d - r;
  return __builtin_add_overflow(d, m - r, &out) ? INT64_MAX : out;
}

}  // namespace

void AddDateFunctions(FuncMap& m) {
  Def(m, "date", 2, 2, [](Args& a) { return Value(InZoneText(Str(a[0]), a[1], "Local")); });
  for (const char* name : {"date_in_zone", "dateInZone"})
    Def(m, name, 3, 3, [](Args& a) { return Value(InZoneText(Str(a[0]), a[1], Str(a[2]))); });
  for (const char* name : {"date_modify", "dateModify"})
    Def(m, name, 2, 2, [](Args& a) {
      const Time& t = TimeArg(a[1]);
      int64_t d = 0;
      if (!ParseDuration(Str(a[0]), d)) return a[1];
      return Value(AddNanos(t, d));
    });
  Def(m, "now", 0, 0, [](Args&) { return Value(Now()); });
  Def(m, "htmlDate", 1, 1, [](Args& a) { return Value(InZoneText("2006-01-02", a[0], "Local")); });
  Def(m, "htmlDateInZone", 2, 2, [](Args& a) { return Value(InZoneText("2006-01-02", a[0], Str(a[1]))); });
  Def(m, "ago", 1, 1, [](Args& a) {
    Time t = DateArg(a[0]);
    int64_t sec = 0;
    int32_t nsec = 0;
    Clock(sec, nsec);
    return Value(gofmt::FormatDuration(RoundSeconds(Since(sec, nsec, t))));
  });
  Def(m, "toDate", 2, 2, [](Args& a) {
    Time t;
    if (!TryParseTime(Str(a[0]), Str(a[1]), "Local", t)) t = Time{-62135596800, 0, 0, "UTC"};
    return Value(t);
  });
  Def(m, "unixEpoch", 1, 1, [](Args& a) { return Value(std::to_string(TimeArg(a[0]).sec)); });
}

}  // namespace platform::tmpl::detail
