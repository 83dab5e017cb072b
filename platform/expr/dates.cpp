// Date literals: fixed-form readers for the accepted layouts. Forms without a zone
// go through the C library's local time (TZ); explicit offsets are plain arithmetic.
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "platform/expr/expr.h"

namespace platform::expr {

namespace {

// How a parsed time is tied to UTC. Seconds chooses by kind: Local goes through mktime, Offset
// subtracts offsetSeconds, and Abbreviation looks the name up in the local zone near the date.
struct Zone {
  enum class Kind { Local, Offset, Abbreviation } kind = Kind::Local;
  int offsetSeconds = 0;  // east of UTC
  std::string abbreviation;
};

// The broken-down date from one literal. Month and day default to 1 and the time to zero, so forms
// that omit parts (date only, kitchen time) still pass Valid.
struct Fields {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  Zone zone;
};

// Matched as exact three-letter prefixes by Cursor::name. Table order gives the index, so a
// month's index plus one is its number.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A forward-only reader over one literal. A failed read can leave part of its input consumed (a
// sign, a blank, a "."), so callers give up on the whole form at the first false; each form
// attempt builds its own Cursor.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }

  bool lit(std::string_view text) {
    // substr clamps at the end of the text, so text longer than what remains just compares unequal
    // and nothing is consumed.
    if (s_.substr(i_, text.size()) != text) return false;
    i_ += text.size();
    return true;
  }
  // Exactly n digits.
  bool num(int n, int& out) {
    // The bounds are checked before any digit is read, e.g. "12" with n = 4 fails without reading
    // past the end.
    if (i_ + static_cast<std::size_t>(n) > s_.size()) return false;
    int v = 0;
    for (int k = 0; k < n; ++k) {
      char c = s_[i_ + static_cast<std::size_t>(k)];
      if (!IsDigit(c)) return false;
      v = v * 10 + (c - '0');
    }
    i_ += static_cast<std::size_t>(n);
    out = v;
    return true;
  }
  // One or two digits.
  bool num12(int& out) {
    // The next character decides the width: "9:30" reads 9, while "09:" and "12:" read two digits.
    if (i_ + 1 < s_.size() && IsDigit(s_[i_ + 1])) return num(2, out);
    return num(1, out);
  }
  // A blank and one digit, or two digits.
  bool paddedDay(int& out) {
    // A leading blank pads a one-digit day, as in "Jan  2" (the first blank is taken by the
    // caller, the second here). Without a blank, exactly two digits are needed, so "2" alone
    // fails.
    if (peek(' ')) {
      ++i_;
      return num(1, out);
    }
    return num(2, out);
  }
  bool name(const char* const* names, int count, int* index) {
    for (int k = 0; k < count; ++k) {
      // The first match wins. All the table entries are three letters, so none is a prefix of
      // another.
      if (lit(names[k])) {
        if (index != nullptr) *index = k;
        return true;
      }
    }
    return false;
  }
  // "." and one to nine digits.
  bool fraction() {
    if (!lit(".")) return false;
    std::size_t n = 0;
    while (i_ < s_.size() && IsDigit(s_[i_]) && n < 10) ++i_, ++n;
    return n >= 1 && n <= 9;
  }
  // ±hhmm, or ±hh:mm with the colon.
  bool offset(bool colon, int& out) {
    int sign = 0;
    if (lit("+"))
      sign = 1;
    else if (lit("-"))
      sign = -1;
    else
      return false;
    int hh = 0, mm = 0;
    if (!num(2, hh)) return false;
    if (colon && !lit(":")) return false;
    if (!num(2, mm)) return false;
    // Offsets of 24 hours or 60 minutes are written by some; more is no offset.
    if (hh > 24 || mm > 60) return false;
    // East is positive: "+0530" gives 19800 and "-0800" gives -28800.
    out = sign * (hh * 3600 + mm * 60);
    return true;
  }
  // "Z" or an offset.
  bool isoZone(bool colon, Zone& zone) {
    if (lit("Z")) {
      // "Z" is kept as an explicit zero offset, not as local time.
      zone = Zone{Zone::Kind::Offset, 0, {}};
      return true;
    }
    int off = 0;
    if (!offset(colon, off)) return false;
    zone = Zone{Zone::Kind::Offset, off, {}};
    return true;
  }
  // A zone abbreviation: three upper-case letters, or four or five ending in "T".
  bool abbreviation(Zone& zone) {
    std::size_t n = 0;
    while (i_ + n < s_.size() && n < 6 && s_[i_ + n] >= 'A' && s_[i_ + n] <= 'Z') ++n;
    // "EST" and "CEST" pass; "ABCD" fails because a four-letter name must end in "T".
    bool ok = n == 3 || ((n == 4 || n == 5) && s_[i_ + n - 1] == 'T');
    if (!ok) return false;
    zone = Zone{Zone::Kind::Abbreviation, 0, std::string(s_.substr(i_, n))};
    i_ += n;
    return true;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// 2000 is a leap year, 1900 is not.
bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The caller must pass a month from 1 to 12, because the value indexes the table directly.
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

bool Valid(const Fields& f) {
  // The month range is tested before DaysIn, and && stops early, so DaysIn never sees a month
  // outside 1..12. Seconds stop at 59, so ":60" is rejected.
  return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= DaysIn(f.month, f.year) && f.hour >= 0 &&
         f.hour <= 23 && f.minute >= 0 && f.minute <= 59 && f.second >= 0 && f.second <= 59;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so the leap day falls last and needs no special case. Eras are
  // 400-year cycles of 146097 days. Example: 1970-01-01 gives y = 1969, era 4, yoe 369, doy 306
  // and doe 135080; 4·146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  // Floor division for negative years: y = -1 gives era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // The day of the March-based year: March gives (0+2)/5 = 0, April gives (153+2)/5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t AsUtc(const Fields& f) {
  // Reads the fields as if they were UTC, with no zone applied. Callers subtract an offset where
  // one is known.
  return DaysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) * 86400 + f.hour * 3600 +
         f.minute * 60 + f.second;
}

std::tm AsTm(const Fields& f) {
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  // -1 lets mktime decide whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  return tm;
}

// The offset that the local zone gives an abbreviation near the date: the one in
// effect then, else one used in the months around it; unknown ones read as UTC.
int AbbreviationOffset(const std::string& abbreviation, std::int64_t utcGuess) {
  // "UTC" is fixed at zero without asking the local zone.
  if (abbreviation == "UTC") return 0;
  // Rereads TZ so a changed environment is seen; localtime_r is not required to do this itself.
  tzset();
  // Probes the date itself, then steps of 30 days alternately backward and forward up to about six
  // months. A summer abbreviation written on a winter date is still found from a nearby summer
  // month.
  for (int k : {0, -1, 1, -2, 2, -3, 3, -4, 4, -5, 5, -6, 6}) {
    // utcGuess is the wall time read as UTC. That is off by at most the zone's offset, which is
    // enough to pick the right month.
    std::time_t t = static_cast<std::time_t>(utcGuess + static_cast<std::int64_t>(k) * 30 * 86400);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr || local.tm_zone == nullptr) continue;
    // tm_zone and tm_gmtoff are C library extensions. The offset is east-positive and is
    // subtracted in Seconds.
    if (abbreviation == local.tm_zone) return static_cast<int>(local.tm_gmtoff);
  }
  return 0;
}

std::int64_t Seconds(const Fields& f) {
  switch (f.zone.kind) {
    // Wall time minus offset: "12:00 +0200" gives 12:00 − 7200 s, which is 10:00 UTC.
    case Zone::Kind::Offset: return AsUtc(f) - f.zone.offsetSeconds;
    case Zone::Kind::Abbreviation: {
      std::int64_t utc = AsUtc(f);
      return utc - AbbreviationOffset(f.zone.abbreviation, utc);
    }
    case Zone::Kind::Local: break;
  }
  // A literal without a zone is read in the process's local zone, with daylight saving decided by
  // mktime.
  tzset();
  std::tm tm = AsTm(f);
  return static_cast<std::int64_t>(std::mktime(&tm));
}

bool Time(Cursor& c, Fields& f, bool seconds) {
  // Seconds are read only when asked for; otherwise second keeps its default 0.
  if (!c.num(2, f.hour) || !c.lit(":") || !c.num(2, f.minute)) return false;
  return !seconds || (c.lit(":") && c.num(2, f.second));
}

bool Date(Cursor& c, Fields& f) {
  // The year is exactly four digits, so only years 0000 to 9999 can match these forms.
  return c.num(4, f.year) && c.lit("-") && c.num(2, f.month) && c.lit("-") && c.num(2, f.day);
}

// The three forms that start with weekday and month: 1 (ANSI C), 2 (with the
// zone abbreviation) and 3 (two-digit day and numeric zone).
bool WordForm(std::string_view s, int form, Fields& f) {
  Cursor c(s);
  int month = 0;
  // The weekday must be a valid name but is never checked against the date.
  if (!c.name(kWeekdays, 7, nullptr) || !c.lit(" ") || !c.name(kMonths, 12, &month) || !c.lit(" ")) return false;
  f.month = month + 1;
  // Form 3 needs a two-digit day; forms 1 and 2 accept "02" or " 2".
  if (!(form == 3 ? c.num(2, f.day) : c.paddedDay(f.day))) return false;
  if (!c.lit(" ") || !Time(c, f, true) || !c.lit(" ")) return false;
  // Form 2 looks like "Tue Mar  7 09:15:00 CET 2023": a zone name and a blank come before the
  // year.
  if (form == 2 && (!c.abbreviation(f.zone) || !c.lit(" "))) return false;
  if (form == 3) {
    int off = 0;
    if (!c.offset(false, off) || !c.lit(" ")) return false;
    f.zone = Zone{Zone::Kind::Offset, off, {}};
  }
  // done() rejects any trailing text after the year.
  return c.num(4, f.year) && c.done();
}

// 3:04PM, on 1 January of the year 0.
bool KitchenForm(std::string_view s, Fields& f) {
  Cursor c(s);
  int hour = 0;
  // Hours above 12 are rejected before the AM/PM suffix is read, e.g. "13:05PM".
  if (!c.num12(hour) || hour > 12 || !c.lit(":") || !c.num(2, f.minute)) return false;
  if (c.lit("PM")) {
    // 12PM stays 12 and 1PM becomes 13; below, 12AM becomes 0.
    if (hour < 12) hour += 12;
  } else if (c.lit("AM")) {
    if (hour == 12) hour = 0;
  } else {
    return false;
  }
  // With the default month and day this is 0000-01-01, in local time.
  f.year = 0;
  f.hour = hour;
  return c.done();
}

// Forms 5 to 14 all begin with yyyy-mm-dd and differ in what follows. 5/6: "T", seconds, optional
// fraction, zone with a colon. 7: the date alone. 8/9: a blank and hh:mm or hh:mm:ss. 10: an
// offset with a colon right after the seconds. 11 to 14: "T" and an hour, minutes or seconds, with
// a zone without a colon.
bool IsoForm(std::string_view s, int form, Fields& f) {
  Cursor c(s);
  if (!Date(c, f)) return false;
  switch (form) {
    case 5:
    case 6:
      if (!c.lit("T") || !Time(c, f, true)) return false;
      // The fraction's digits are checked and then dropped, so sub-second parts are truncated.
      if (form == 6 && !c.fraction()) return false;
      return c.isoZone(true, f.zone) && c.done();
    case 7: return c.done();
    case 8: return c.lit(" ") && Time(c, f, false) && c.done();
    case 9: return c.lit(" ") && Time(c, f, true) && c.done();
    case 10: {
      int off = 0;
      if (!c.lit(" ") || !Time(c, f, true) || !c.offset(true, off) || !c.done()) return false;
      f.zone = Zone{Zone::Kind::Offset, off, {}};
      return true;
    }
    // Only the hour is read; minute and second stay 0.
    case 11: return c.lit("T") && c.num(2, f.hour) && c.isoZone(false, f.zone) && c.done();
    case 12: return c.lit("T") && Time(c, f, false) && c.isoZone(false, f.zone) && c.done();
    case 13:
    case 14:
      if (!c.lit("T") || !Time(c, f, true)) return false;
      if (form == 14 && !c.fraction()) return false;
      return c.isoZone(false, f.zone) && c.done();
    default: return false;
  }
}

}  // namespace

std::optional<std::int64_t> ParseDateLiteral(std::string_view text) {
  // Forms are tried from 1 to 14, and the first that both matches and passes Valid wins. A fresh
  // Fields for each attempt keeps values read by a failed form out of the next one.
  for (int form = 1; form <= 14; ++form) {
    Fields f;
    bool matched = false;
    if (form <= 3)
      matched = WordForm(text, form, f);
    else if (form == 4)
      matched = KitchenForm(text, f);
    else
      matched = IsoForm(text, form, f);
    // An impossible date such as "2023-02-30" matches form 7 but fails Valid. No later form
    // matches it either, so the result is nullopt.
    if (matched && Valid(f)) return Seconds(f);
  }
  return std::nullopt;
}

}  // namespace platform::expr
