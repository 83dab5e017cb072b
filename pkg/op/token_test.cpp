/*
 * Tests the token times in fixed time zones. Zone sets TZ for one scope and tzset makes
 * localtime_r follow it, while Utc builds instants with timegm, so the inputs do not depend on the
 * zone.
 */
#include "pkg/op/token.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>

#include "tests/kit/helpers.h"

namespace op {
namespace {

// Sets TZ for one test and puts the old value back.
class Zone {
 public:
  explicit Zone(const char* tz) {
    // The earlier TZ is saved only when it was set, so the destructor can unset it again when it
    // was not.
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~Zone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

std::time_t Utc(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return ::timegm(&tm);
}

TEST(TokenTimes, LocalTimeWithItsOffset) {
  {
    Zone z("UTC");
    EXPECT_EQ("2026-12-14T22:05:09Z", Rfc3339Local(Utc(2026, 12, 14, 22, 5) + 9));
  }
  {
    // In POSIX TZ syntax "IST-5:30" lies 5 hours 30 minutes east of UTC, so 22:05 UTC is 03:35 on
    // the next day.
    Zone z("IST-5:30");
    EXPECT_EQ("2026-12-15T03:35:00+05:30", Rfc3339Local(Utc(2026, 12, 14, 22, 5)));
  }
  {
    // "NST3:30" lies 3 hours 30 minutes west of UTC, so 22:05 UTC is 18:35 on the same day.
    Zone z("NST3:30");
    EXPECT_EQ("2026-12-14T18:35:00-03:30", Rfc3339Local(Utc(2026, 12, 14, 22, 5)));
  }
}

TEST(TokenTimes, CalendarDaysKeepTheClockTime) {
  // Central European rules: summer time from the last Sunday of March.
  Zone z("CET-1CEST,M3.5.0,M10.5.0/3");
  // 11:00 UTC is 12:00 CET, and each expected result keeps 12:00 local time. January 31 plus 30
  // days lands on March 2, and 2028 is a leap year.
  const struct {
    std::time_t from;
    long long days;
    const char* expected;
  } cases[] = {
      {Utc(2026, 3, 28, 11, 0), 1, "2026-03-29T12:00:00+02:00"},   // 23 hours later
      {Utc(2026, 10, 24, 10, 0), 1, "2026-10-25T12:00:00+01:00"},  // 25 hours later
      {Utc(2026, 1, 31, 11, 0), 30, "2026-03-02T12:00:00+01:00"},
      {Utc(2028, 2, 28, 11, 0), 1, "2028-02-29T12:00:00+01:00"},
      {Utc(2026, 12, 14, 11, 0), 365, "2027-12-14T12:00:00+01:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, Rfc3339Local(AddCalendarDays(c.from, c.days))) << c.days;
  // Ten million days is above the first guard's limit, so the error comes before any date
  // arithmetic.
  EXPECT_EQ("expiry date of 10000000 days is out of range",
            testkit::ErrorOf([] { AddCalendarDays(Utc(2026, 1, 1, 0, 0), 10000000); }));
}

}  // namespace
}  // namespace op
