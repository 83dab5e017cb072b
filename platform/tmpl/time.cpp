// Times in reference-layout form ("2006-01-02 15:04:05") and named zones read
// from the system's zone files. The process's TZ is read, never set.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/fs/fs.h"
#include "platform/tmpl/internal.h"

namespace platform::tmpl::detail {

namespace {

// ---- civil calendar

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so February falls last and a leap day ends the shifted year; for
  // example, 1970-01-01 is treated as month 11 of 1969.
  y -= m <= 2;
  // Floors the division for negative years, so the era is each 400-year cycle of 146097 days, with
  // the offset below making 1970-01-01 day 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: the factor 153/5 gives the alternating 31/30-day month lengths,
  // so March 1 is 0 and February 29 is 365.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Calendar fields of a local second count: month 1 to 12, weekday 0 for Sunday, and yday counting
// from 1 on January 1.
struct Civil {
  int64_t year;
  int month, day, hour, minute, second, weekday, yday;
};

Civil ToCivil(int64_t local) {
  // Floors toward negative infinity so that secs stays in 0..86399 for times before 1970; for
  // example, -1 gives day -1 and 86399 seconds.
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t secs = local - days * 86400;
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Year of the era from the day of the era, correcting for the leap days of every 4, 100 and 400
  // years.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  Civil c{};
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Converts the March-based month back: mp 0 to 9 are March to December, and 10 and 11 are
  // January and February, which belong to the next year.
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = static_cast<int64_t>(yoe) + era * 400 + (c.month <= 2);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  int64_t wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
  c.weekday = static_cast<int>(wd < 0 ? wd + 7 : wd);
  // For example, 1970-02-01 is day 31 since 1970, so yday is 31 - 0 + 1 = 32.
  c.yday = static_cast<int>(days - DaysFromCivil(c.year, 1, 1)) + 1;
  return c;
}

// Indexed by month minus 1; the short names are the first three letters of these.
const char* kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                             "July",    "August",   "September", "October", "November", "December"};
const char* kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// ---- zone files

struct Zone {
  // A local time type: its offset in seconds east of UTC, its DST flag and its abbreviation.
  struct Type {
    int32_t offset;
    bool dst;
    std::string abbr;
  };
  // Transition instants, with the type each one begins in idx at the same position; Apply's binary
  // search treats them as ascending.
  std::vector<int64_t> when;
  std::vector<uint8_t> idx;
  std::vector<Type> types;
};

// Reads n bytes big-endian; a 4-byte value is sign-extended from 32 bits, so negative transition
// times and offsets keep their sign.
int64_t ReadBE(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  if (n == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
  return static_cast<int64_t>(v);
}

// Reads a TZif file into z and returns false on a missing magic, a short file or no types. When
// the file is version 2 or later, the 32-bit block is skipped and the block with 64-bit times that
// follows it is read.
bool ParseTZif(const std::string& data, Zone& z) {
  auto hdr = [&](size_t at, uint32_t counts[6]) {
    // A header is 44 bytes: the magic, a version byte, padding, and then six 4-byte counts
    // starting at offset 20.
    if (data.size() < at + 44 || data.compare(at, 4, "TZif") != 0) return false;
    for (int i = 0; i < 6; ++i)
      counts[i] =
          static_cast<uint32_t>(ReadBE(reinterpret_cast<const unsigned char*>(data.data()) + at + 20 + 4 * i, 4));
    return true;
  };
  uint32_t c[6];
  if (!hdr(0, c)) return false;
  auto size = [&](const uint32_t* k, int tsize) {
    // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
    return static_cast<size_t>(k[3]) * tsize + k[3] + k[4] * 6u + k[5] + k[2] * (tsize + 4u) + k[1] + k[0];
  };
  size_t at = 44;
  int tsize = 4;
  // data[4] is the version byte, which the header check guarantees exists.
  if (data[4] >= '2') {
    size_t second = 44 + size(c, 4);
    if (!hdr(second, c)) return false;
    at = second + 44;
    tsize = 8;
  }
  // Checks that every array read below lies inside the data before any pointer arithmetic.
  if (data.size() < at + size(c, tsize)) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + at;
  uint32_t timecnt = c[3], typecnt = c[4], charcnt = c[5];
  if (typecnt == 0) return false;
  for (uint32_t i = 0; i < timecnt; ++i) z.when.push_back(ReadBE(p + i * tsize, tsize));
  p += static_cast<size_t>(timecnt) * tsize;
  // A type index past the type table is replaced by 0, so Apply never indexes types out of range.
  for (uint32_t i = 0; i < timecnt; ++i) z.idx.push_back(p[i] < typecnt ? p[i] : 0);
  p += timecnt;
  const auto* types = p;
  const char* chars = reinterpret_cast<const char*>(p + typecnt * 6);
  for (uint32_t i = 0; i < typecnt; ++i) {
    Zone::Type t;
    t.offset = static_cast<int32_t>(ReadBE(types + i * 6, 4));
    t.dst = types[i * 6 + 4] != 0;
    unsigned ai = types[i * 6 + 5];
    // An abbreviation ends at its NUL or at the end of the character table; an index outside the
    // table gives an empty abbreviation.
    t.abbr = ai < charcnt ? std::string(chars + ai, strnlen(chars + ai, charcnt - ai)) : std::string();
    z.types.push_back(t);
  }
  return true;
}

// Loads each zone once per process, either by absolute path or relative to $ZONEINFO (default
// /usr/share/zoneinfo). An unreadable or unparsable file is cached as null, so it is not retried,
// and Apply then shows UTC.
std::shared_ptr<const Zone> LoadZone(const std::string& name) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<const Zone>> cache;
  // The lock is held across the file read, so two first lookups of one name read it once.
  std::lock_guard<std::mutex> lock(mu);
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  std::shared_ptr<const Zone> result;
  std::string path = name;
  if (!name.empty() && name[0] != '/') {
    const char* dir = std::getenv("ZONEINFO");
    path = std::string(dir != nullptr && *dir ? dir : "/usr/share/zoneinfo") + "/" + name;
  }
  std::string data;
  bool read = true;
  try {
    data = platform::fs::ReadFile(path);
  } catch (const std::exception&) {
    read = false;
  }
  if (read) {
    auto z = std::make_shared<Zone>();
    if (ParseTZif(data, *z)) result = z;
  }
  cache[name] = result;
  return result;
}

bool ValidZoneName(const std::string& name) {
  // Relative names only, rejecting any that could climb out of the zone directory through ".." or
  // a backslash.
  if (name.empty() || name[0] == '/' || name.size() > 255) return false;
  return name.find("..") == std::string::npos && name.find('\\') == std::string::npos;
}

// Picks the zone's time type in effect at sec. A null zone gives UTC with offset 0. The
// abbreviation becomes the zone text, which may be empty.
Time Apply(const std::shared_ptr<const Zone>& z, int64_t sec, int32_t nsec) {
  Time t{sec, nsec, 0, "UTC"};
  if (!z) return t;
  size_t type = 0;
  // With no transitions, or before the first one, uses the first non-DST type, or type 0 if every
  // type is DST.
  if (z->when.empty() || sec < z->when.front()) {
    for (size_t i = 0; i < z->types.size(); ++i)
      if (!z->types[i].dst) {
        type = i;
        break;
      }
  } else {
    size_t lo = 0, hi = z->when.size();
    // Keeps when[lo] <= sec < when[hi]; the loop ends with lo at the last transition not after
    // sec.
    while (hi - lo > 1) {
      size_t mid = (lo + hi) / 2;
      if (z->when[mid] <= sec)
        lo = mid;
      else
        hi = mid;
    }
    type = z->idx[lo];
  }
  t.offset = z->types[type].offset;
  t.zone = z->types[type].abbr;
  return t;
}

// ---- layouts

enum Std {
  // No element found: the rest of the layout is literal text.
  None,
  LongMonth,
  Month,
  NumMonth,
  ZeroMonth,
  LongWeekDay,
  WeekDay,
  Day,
  UnderDay,
  ZeroDay,
  UnderYearDay,
  ZeroYearDay,
  Hour,
  Hour12,
  ZeroHour12,
  Minute,
  ZeroMinute,
  Second,
  ZeroSecond,
  LongYear,
  Year,
  PM,
  pm,
  TZ,
  ISO8601TZ,
  ISO8601SecondsTZ,
  ISO8601ShortTZ,
  ISO8601ColonTZ,
  ISO8601ColonSecondsTZ,
  NumTZ,
  NumSecondsTz,
  NumShortTZ,
  NumColonTZ,
  NumColonSecondsTZ,
  Frac0,
  Frac9,
};

// One step of a layout: literal text, then at most one element, then the unscanned remainder.
// fracDigits and fracSep apply only to fractions.
struct Chunk {
  std::string_view prefix;
  Std std = None;
  int fracDigits = 0;
  char fracSep = '.';
  std::string_view suffix;
};

bool StartsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Scans for the first recognised element. For example, "2006-01-02" gives prefix "", LongYear and
// suffix "-01-02". With no element, the whole layout is the prefix and the element is None.
Chunk NextChunk(std::string_view l) {
  for (size_t i = 0; i < l.size(); ++i) {
    auto rest = l.substr(i);
    auto ret = [&](Std s, size_t n) { return Chunk{l.substr(0, i), s, 0, '.', l.substr(i + n)}; };
    switch (l[i]) {
      case 'J':
        if (rest.starts_with("Jan")) {
          if (rest.starts_with("January")) return ret(LongMonth, 7);
          // "Jan" followed by a lowercase letter, as in "Janet", stays literal; the same rule
          // applies to "Mon" below.
          if (!StartsWithLower(rest.substr(3))) return ret(Month, 3);
        }
        break;
      case 'M':
        if (rest.starts_with("Mon")) {
          if (rest.starts_with("Monday")) return ret(LongWeekDay, 6);
          if (!StartsWithLower(rest.substr(3))) return ret(WeekDay, 3);
        }
        if (rest.starts_with("MST")) return ret(TZ, 3);
        break;
      case '0':
        if (rest.size() >= 2 && rest[1] >= '1' && rest[1] <= '6') {
          // "01" to "06" map to month, day, 12-hour hour, minute, second and two-digit year.
          static const Std m[] = {ZeroMonth, ZeroDay, ZeroHour12, ZeroMinute, ZeroSecond, Year};
          return ret(m[rest[1] - '1'], 2);
        }
        if (rest.starts_with("002")) return ret(ZeroYearDay, 3);
        break;
      case '1':
        if (rest.starts_with("15")) return ret(Hour, 2);
        // A lone '1' not starting "15" is the month, and a lone '2' below is the day.
        return ret(NumMonth, 1);
      case '2':
        if (rest.starts_with("2006")) return ret(LongYear, 4);
        return ret(Day, 1);
      case '_':
        if (rest.starts_with("_2")) {
          // "_2006" is an underscore kept as literal text followed by the four-digit year, not a
          // padded day.
          if (rest.starts_with("_2006")) return Chunk{l.substr(0, i + 1), LongYear, 0, '.', l.substr(i + 5)};
          return ret(UnderDay, 2);
        }
        if (rest.starts_with("__2")) return ret(UnderYearDay, 3);
        break;
      case '3': return ret(Hour12, 1);
      case '4': return ret(Minute, 1);
      case '5': return ret(Second, 1);
      case 'P':
        if (rest.starts_with("PM")) return ret(PM, 2);
        break;
      case 'p':
        if (rest.starts_with("pm")) return ret(pm, 2);
        break;
      case '-':
        // Longer forms are tested first so that "-0700" is not taken as "-07" followed by literal
        // "00".
        if (rest.starts_with("-070000")) return ret(NumSecondsTz, 7);
        if (rest.starts_with("-07:00:00")) return ret(NumColonSecondsTZ, 9);
        if (rest.starts_with("-0700")) return ret(NumTZ, 5);
        if (rest.starts_with("-07:00")) return ret(NumColonTZ, 6);
        if (rest.starts_with("-07")) return ret(NumShortTZ, 3);
        break;
      case 'Z':
        if (rest.starts_with("Z070000")) return ret(ISO8601SecondsTZ, 7);
        if (rest.starts_with("Z07:00:00")) return ret(ISO8601ColonSecondsTZ, 9);
        if (rest.starts_with("Z0700")) return ret(ISO8601TZ, 5);
        if (rest.starts_with("Z07:00")) return ret(ISO8601ColonTZ, 6);
        if (rest.starts_with("Z07")) return ret(ISO8601ShortTZ, 3);
        break;
      case '.':
      case ',':
        // A run of '0' or '9' after '.' or ',' is a fraction only when no other digit follows. For
        // example, ".000" is Frac0 with 3 digits and ',' kept as separator, while ".0001" stays
        // literal.
        if (rest.size() > 1 && (rest[1] == '0' || rest[1] == '9')) {
          char ch = rest[1];
          size_t j = 1;
          while (j < rest.size() && rest[j] == ch) ++j;
          if (!IsDigitAt(rest, j))
            return Chunk{l.substr(0, i), ch == '0' ? Frac0 : Frac9, static_cast<int>(j - 1), l[i], l.substr(i + j)};
        }
        break;
      default: break;
    }
  }
  return Chunk{l, None, 0, '.', {}};
}

// Writes v zero-padded to width digits after any sign, and width 0 means no padding. For example,
// (7, 2) gives "07" and (-5, 2) gives "-05".
void AppendInt(std::string& b, int64_t v, int width) {
  if (v < 0) {
    b += '-';
    v = -v;
  }
  std::string d = std::to_string(v);
  if (static_cast<int>(d.size()) < width) b.append(width - d.size(), '0');
  b += d;
}

}  // namespace

// The years shown, 0 to 9999: every layout's year fits its four digits, and the
// calendar arithmetic above stays far from overflowing.
constexpr int64_t kFirstShown = -62167219200;  // 0000-01-01 00:00:00
constexpr int64_t kLastShown = 253402300799;   // 9999-12-31 23:59:59

void TimeOutOfRange() { throw FuncError("time outside the years 0 to 9999"); }

std::string FormatTime(const Time& t, std::string_view layout) {
  int64_t local = 0;
  // Refuses local times outside years 0 to 9999 and nanoseconds outside 0..999999999 before any
  // calendar arithmetic, including an overflow when adding the offset.
  if (__builtin_add_overflow(t.sec, int64_t{t.offset}, &local) || local < kFirstShown || local > kLastShown ||
      t.nsec < 0 || t.nsec > 999999999)
    TimeOutOfRange();
  Civil c = ToCivil(local);
  std::string b;
  while (!layout.empty()) {
    Chunk ch = NextChunk(layout);
    b.append(ch.prefix);
    // The prefix is literal text, so it is copied before the element is rendered; None means the
    // layout is used up.
    if (ch.std == None) break;
    layout = ch.suffix;
    switch (ch.std) {
      // The last two digits of the year; for example, 2024 gives "24".
      case Year: AppendInt(b, ((c.year % 100) + 100) % 100, 2); break;
      case LongYear: AppendInt(b, c.year, 4); break;
      case Month: b.append(kLongMonths[c.month - 1], 3); break;
      case LongMonth: b += kLongMonths[c.month - 1]; break;
      case NumMonth: AppendInt(b, c.month, 0); break;
      case ZeroMonth: AppendInt(b, c.month, 2); break;
      case WeekDay: b.append(kLongDays[c.weekday], 3); break;
      case LongWeekDay: b += kLongDays[c.weekday]; break;
      case Day: AppendInt(b, c.day, 0); break;
      case UnderDay:
        if (c.day < 10) b += ' ';
        AppendInt(b, c.day, 0);
        break;
      case ZeroDay: AppendInt(b, c.day, 2); break;
      case UnderYearDay:
        if (c.yday < 100) b += c.yday < 10 ? "  " : " ";
        AppendInt(b, c.yday, 0);
        break;
      case ZeroYearDay: AppendInt(b, c.yday, 3); break;
      case Hour: AppendInt(b, c.hour, 2); break;
      // Hours 0 and 12 both show as 12, and 13 shows as 1.
      case Hour12: AppendInt(b, c.hour % 12 == 0 ? 12 : c.hour % 12, 0); break;
      case ZeroHour12: AppendInt(b, c.hour % 12 == 0 ? 12 : c.hour % 12, 2); break;
      case Minute: AppendInt(b, c.minute, 0); break;
      case ZeroMinute: AppendInt(b, c.minute, 2); break;
      case Second: AppendInt(b, c.second, 0); break;
      case ZeroSecond: AppendInt(b, c.second, 2); break;
      case PM: b += c.hour >= 12 ? "PM" : "AM"; break;
      case pm: b += c.hour >= 12 ? "pm" : "am"; break;
      case ISO8601TZ:
      case ISO8601ColonTZ:
      case ISO8601SecondsTZ:
      case ISO8601ShortTZ:
      case ISO8601ColonSecondsTZ:
      case NumTZ:
      case NumColonTZ:
      case NumSecondsTz:
      case NumShortTZ:
      case NumColonSecondsTZ: {
        bool iso = ch.std == ISO8601TZ || ch.std == ISO8601ColonTZ || ch.std == ISO8601SecondsTZ ||
                   ch.std == ISO8601ShortTZ || ch.std == ISO8601ColonSecondsTZ;
        // The ISO forms write "Z" for a zero offset; the numeric forms write "+0000".
        if (iso && t.offset == 0) {
          b += 'Z';
          break;
        }
        int zone = t.offset / 60;
        int absoff = t.offset;
        // absoff is checked too, so an offset of under a minute west, such as -30 seconds, still
        // gets '-' even though zone is 0.
        if (zone < 0 || absoff < 0) {
          b += '-';
          zone = -zone;
          absoff = -absoff;
        } else {
          b += '+';
        }
        // For example, offset 19800 gives zone 330 minutes, written as "+05" and then "30".
        AppendInt(b, zone / 60, 2);
        bool colon = ch.std == ISO8601ColonTZ || ch.std == NumColonTZ || ch.std == ISO8601ColonSecondsTZ ||
                     ch.std == NumColonSecondsTZ;
        if (colon) b += ':';
        if (ch.std != NumShortTZ && ch.std != ISO8601ShortTZ) AppendInt(b, zone % 60, 2);
        if (ch.std == ISO8601SecondsTZ || ch.std == NumSecondsTz || ch.std == NumColonSecondsTZ ||
            ch.std == ISO8601ColonSecondsTZ) {
          if (ch.std == NumColonSecondsTZ || ch.std == ISO8601ColonSecondsTZ) b += ':';
          AppendInt(b, absoff % 60, 2);
        }
        break;
      }
      case TZ:
        // With no abbreviation, the offset is shown as sign, hours and minutes, as in "+0530".
        if (!t.zone.empty()) {
          b += t.zone;
        } else {
          int zone = t.offset / 60;
          if (zone < 0) {
            b += '-';
            zone = -zone;
          } else {
            b += '+';
          }
          AppendInt(b, zone / 60, 2);
          AppendInt(b, zone % 60, 2);
        }
        break;
      case Frac0:
      case Frac9: {
        // Pads nanoseconds to nine digits and then keeps the layout's count. For example, 5000000
        // becomes "005000000", and three digits give "005".
        std::string digits = std::to_string(t.nsec);
        digits.insert(0, 9 - digits.size(), '0');
        digits.resize(static_cast<size_t>(ch.fracDigits));
        if (ch.std == Frac9) {
          while (!digits.empty() && digits.back() == '0') digits.pop_back();
          // A Frac9 fraction of all zeros omits the separator as well.
          if (digits.empty()) break;
        }
        b += ch.fracSep;
        b += digits;
        break;
      }
      default: break;
    }
  }
  return b;
}

// The default text form; its ".999999999" shows only the fraction digits that are not zero.
std::string TimeString(const Time& t) { return FormatTime(t, "2006-01-02 15:04:05.999999999 -0700 MST"); }

// TZ unset means /etc/localtime. A leading ':' is dropped, empty or "UTC" give UTC, and an
// absolute path is loaded as given. A relative name must pass ValidZoneName, or the time falls
// back to UTC.
Time LocalTime(int64_t sec, int32_t nsec) {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr) {
    auto z = LoadZone("/etc/localtime");
    return Apply(z, sec, nsec);
  }
  std::string name = tz;
  if (!name.empty() && name[0] == ':') name.erase(0, 1);
  if (name.empty() || name == "UTC") return Time{sec, nsec, 0, "UTC"};
  if (name[0] == '/') return Apply(LoadZone(name), sec, nsec);
  return ValidZoneName(name) ? Apply(LoadZone(name), sec, nsec) : Time{sec, nsec, 0, "UTC"};
}

Time InZone(int64_t sec, int32_t nsec, const std::string& zone) {
  // "Local" follows the process's TZ. An invalid or empty name gives UTC, and so does a name whose
  // file is missing, through Apply on a null zone.
  if (zone == "Local") return LocalTime(sec, nsec);
  if (zone.empty() || zone == "UTC" || !ValidZoneName(zone)) return Time{sec, nsec, 0, "UTC"};
  return Apply(LoadZone(zone), sec, nsec);
}

namespace {

// Reads between minDigits and maxDigits decimal digits. On failure s is left unchanged but out may
// hold a partial value.
bool GetNum(std::string_view& s, int minDigits, int maxDigits, int64_t& out) {
  size_t n = 0;
  out = 0;
  while (n < s.size() && n < static_cast<size_t>(maxDigits) && s[n] >= '0' && s[n] <= '9')
    out = out * 10 + (s[n++] - '0');
  if (n < static_cast<size_t>(minDigits)) return false;
  s.remove_prefix(n);
  return true;
}

// Matches a name at the start of s without regard to case, taking only its first len letters when
// len is not zero. The first match in table order wins.
bool Lookup(std::string_view& s, const char* const* names, int count, size_t len, int& out) {
  for (int i = 0; i < count; ++i) {
    std::string_view n = len ? std::string_view(names[i], len) : std::string_view(names[i]);
    if (s.size() >= n.size() && strncasecmp(s.data(), n.data(), n.size()) == 0) {
      out = i;
      s.remove_prefix(n.size());
      return true;
    }
  }
  return false;
}

}  // namespace

// Matches s against layout, filling the fields the layout names and defaulting the rest to
// 0001-01-01 00:00:00. It fails on any mismatch, leftover input or impossible date. The zone
// argument supplies the offset when s gives none.
bool TryParseTime(std::string_view layout, std::string_view s, const std::string& zone, Time& out) {
  int64_t year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0, nsec = 0;
  int pmSet = -1;
  bool zoneSet = false;
  int64_t offset = 0;
  std::string abbr;
  while (true) {
    Chunk ch = NextChunk(layout);
    if (s.substr(0, ch.prefix.size()) != ch.prefix) return false;
    s.remove_prefix(ch.prefix.size());
    if (ch.std == None) break;
    layout = ch.suffix;
    int idx = 0;
    int64_t v = 0;
    switch (ch.std) {
      case Year:
        if (!GetNum(s, 2, 2, v)) return false;
        // Two-digit years 69 to 99 are taken as 19xx and 00 to 68 as 20xx; for example, "70" is
        // 1970 and "24" is 2024.
        year = v >= 69 ? v + 1900 : v + 2000;
        break;
      case LongYear:
        if (!GetNum(s, 4, 4, year)) return false;
        break;
      case Month:
        if (!Lookup(s, kLongMonths, 12, 3, idx)) return false;
        month = idx + 1;
        break;
      case LongMonth:
        if (!Lookup(s, kLongMonths, 12, 0, idx)) return false;
        month = idx + 1;
        break;
      case NumMonth:
      case ZeroMonth:
        if (!GetNum(s, ch.std == ZeroMonth ? 2 : 1, 2, month) || month < 1 || month > 12) return false;
        break;
      case WeekDay:
        if (!Lookup(s, kLongDays, 7, 3, idx)) return false;
        // The weekday is matched but not checked against the date.
        break;
      case LongWeekDay:
        if (!Lookup(s, kLongDays, 7, 0, idx)) return false;
        break;
      case Day:
      case UnderDay:
      case ZeroDay:
        if (ch.std == UnderDay && !s.empty() && s[0] == ' ') s.remove_prefix(1);
        if (!GetNum(s, ch.std == ZeroDay ? 2 : 1, 2, day) || day < 1 || day > 31) return false;
        break;
      case Hour:
        if (!GetNum(s, 2, 2, hour) || hour > 23) return false;
        break;
      case Hour12:
      case ZeroHour12:
        if (!GetNum(s, ch.std == ZeroHour12 ? 2 : 1, 2, hour) || hour > 12) return false;
        break;
      case Minute:
      case ZeroMinute:
        if (!GetNum(s, ch.std == ZeroMinute ? 2 : 1, 2, minute) || minute > 59) return false;
        break;
      case Second:
      case ZeroSecond:
        if (!GetNum(s, ch.std == ZeroSecond ? 2 : 1, 2, second) || second > 59) return false;
        // A fraction after the seconds is taken even when the layout has none.
        if (s.size() >= 2 && (s[0] == '.' || s[0] == ',') && s[1] >= '0' && s[1] <= '9' &&
            NextChunk(layout).std != Frac0 && NextChunk(layout).std != Frac9 && !layout.starts_with(".")) {
          s.remove_prefix(1);
          std::string_view before = s;
          int64_t f = 0;
          GetNum(s, 1, 9, f);
          // Scales the digits read to nanoseconds; for example, ".25" reads 25 in two digits and
          // becomes 250000000. Digits past the ninth are skipped.
          for (size_t k = before.size() - s.size(); k < 9; ++k) f *= 10;
          while (!s.empty() && s[0] >= '0' && s[0] <= '9') s.remove_prefix(1);
          nsec = f;
        }
        break;
      case PM:
      case pm:
        if (s.size() < 2) return false;
        if (strncasecmp(s.data(), "PM", 2) == 0)
          pmSet = 1;
        else if (strncasecmp(s.data(), "AM", 2) == 0)
          pmSet = 0;
        else
          return false;
        s.remove_prefix(2);
        break;
      case TZ: {
        if (s.starts_with("UTC")) {
          s.remove_prefix(3);
          zoneSet = true;
          offset = 0;
          abbr = "UTC";
          break;
        }
        size_t n = 0;
        while (n < s.size() && s[n] >= 'A' && s[n] <= 'Z') ++n;
        // An abbreviation other than "UTC" is kept but sets no offset; the offset then comes from
        // the zone, and the end of the function checks the abbreviation against it.
        if (n < 3) return false;
        abbr = std::string(s.substr(0, n));
        s.remove_prefix(n);
        break;
      }
      case Frac0:
      case Frac9: {
        if (s.empty() || (s[0] != '.' && s[0] != ',')) {
          // A Frac9 fraction is optional, whereas Frac0 requires its separator and at least
          // fracDigits digits.
          if (ch.std == Frac9) break;
          return false;
        }
        s.remove_prefix(1);
        std::string_view before = s;
        int64_t f = 0;
        if (!GetNum(s, ch.std == Frac0 ? ch.fracDigits : 1, 9, f)) return false;
        for (size_t k = before.size() - s.size(); k < 9; ++k) f *= 10;
        nsec = f;
        break;
      }
      default: {
        bool iso = ch.std == ISO8601TZ || ch.std == ISO8601ColonTZ || ch.std == ISO8601SecondsTZ ||
                   ch.std == ISO8601ShortTZ || ch.std == ISO8601ColonSecondsTZ;
        if (iso && !s.empty() && s[0] == 'Z') {
          s.remove_prefix(1);
          zoneSet = true;
          offset = 0;
          abbr = "UTC";
          break;
        }
        if (s.empty() || (s[0] != '+' && s[0] != '-')) return false;
        int sign = s[0] == '-' ? -1 : 1;
        s.remove_prefix(1);
        int64_t hh = 0, mm = 0, ss = 0;
        if (!GetNum(s, 2, 2, hh)) return false;
        bool colon = ch.std == ISO8601ColonTZ || ch.std == NumColonTZ || ch.std == ISO8601ColonSecondsTZ ||
                     ch.std == NumColonSecondsTZ;
        if (ch.std != NumShortTZ && ch.std != ISO8601ShortTZ) {
          if (colon) {
            if (s.empty() || s[0] != ':') return false;
            s.remove_prefix(1);
          }
          if (!GetNum(s, 2, 2, mm)) return false;
        }
        if (ch.std == NumSecondsTz || ch.std == ISO8601SecondsTZ || ch.std == NumColonSecondsTZ ||
            ch.std == ISO8601ColonSecondsTZ) {
          if (colon) {
            if (s.empty() || s[0] != ':') return false;
            s.remove_prefix(1);
          }
          if (!GetNum(s, 2, 2, ss)) return false;
        }
        zoneSet = true;
        // For example, "-07:00" gives sign -1, hh 7 and mm 0, so the offset is -25200.
        offset = sign * (hh * 3600 + mm * 60 + ss);
        abbr.clear();
        break;
      }
    }
  }
  // Input left over after the layout is used up is a mismatch.
  if (!s.empty()) return false;
  if (pmSet == 1 && hour < 12) hour += 12;
  if (pmSet == 0 && hour == 12) hour = 0;
  // February is given 29 days here, and the leap test that follows rejects the 29th in other
  // years; for example, 1900 is not a leap year and 2000 is.
  static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > mdays[month - 1] || (month == 2 && day == 29 && !leap)) return false;
  int64_t local = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
                  minute * 60 + second;
  if (zoneSet) {
    out = Time{local - offset, static_cast<int32_t>(nsec), static_cast<int32_t>(offset), abbr};
    // An explicit "Z" or "UTC" stays UTC. Otherwise the named zone's result is used when its
    // offset at that instant equals the parsed one, so it supplies the abbreviation.
    if (offset != 0 || abbr != "UTC") {
      // Shown in the given zone when it uses this offset at that moment.
      Time inZone = InZone(local - offset, static_cast<int32_t>(nsec), zone);
      if (inZone.offset == offset) out = inZone;
    }
    return true;
  }
  // Wall clock of the zone: the offset that holds at that local time.
  Time guess = InZone(local, 0, zone);
  Time t = InZone(local - guess.offset, static_cast<int32_t>(nsec), zone);
  if (t.offset != guess.offset) t = InZone(local - t.offset, static_cast<int32_t>(nsec), zone);
  // An abbreviation that the zone does not use at that time is kept as the zone text, with the
  // wall clock read as UTC and offset 0.
  if (!abbr.empty() && t.zone != abbr) {
    t.zone = abbr;
    t.offset = 0;
    t.sec = local;
  }
  out = t;
  return true;
}

}  // namespace platform::tmpl::detail
