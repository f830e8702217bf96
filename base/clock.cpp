// Application clock (system time plus the -H and -D offsets) and the date
// arithmetic on YYYYMMDD numbers, all by the noon rule.
#include "base/subrou.h"

#include <cstring>
#include <sys/time.h>

// Both offsets are in seconds and are added to the system clock by apptime. Each setter computes
// its own on top of the other's current value, which is why neither may be folded into the other.
int64_t off_time = 0;
int64_t off_date = 0;

namespace {

time_t systemtime() { return time(nullptr); }

} // namespace

// A replaceable pointer: apptime and both setters read the time through it, so another clock moves
// them together. msclock and chrono read the system time directly.
time_t (*systemclock)() = systemtime;

time_t apptime() { return systemclock() + off_time + off_date; }

namespace {

struct tm localtm(time_t instant) {
  struct tm tm;
  localtime_r(&instant, &tm);
  return tm;
}

} // namespace

// Reads up to three numbers of an option text; with at least two, puts them
// into the broken-down local time of from and returns the shift from there
// to the instant they name (mktime carries out-of-range values and decides
// daylight saving for that instant). Fewer numbers: keep.
template <class Fill> int64_t shiftfrom(const char *text, const char *pattern, time_t from, int64_t keep, Fill fill) {
  int v[3] = {0, 0, 0};
  int n = text != nullptr ? sscanf(text, pattern, &v[0], &v[1], &v[2]) : 0;
  // The pattern decides the meaning of the numbers; the third is optional, and fill gets n to know
  // whether it was given.
  if (n < 2) return keep;
  struct tm tm = localtm(from);
  fill(tm, v, n);
  // -1 lets mktime find out whether daylight saving applies; the flag copied from the starting
  // instant could be wrong for the target.
  tm.tm_isdst = -1;
  return mktime(&tm) - from;
}

// -H and -D, in either order, name one instant: the time of day is set on
// the date that -D chose and the date on the time of day that -H chose, so
// daylight saving is that of the requested instant, not of now.
time_t setapptime(const char *text) {
  const time_t now = systemclock();
  // At 10:00:00, "14:30" gives 16200 when no clock change lies between; the seconds of the current
  // time are kept.
  off_time = shiftfrom(text, "%d:%d:%d", now + off_date, off_time, [](struct tm &tm, const int *v, int n) {
    tm.tm_hour = v[0];
    tm.tm_min = v[1];
    if (n >= 3) tm.tm_sec = v[2];
  });
  time_t shown = now + off_time + off_date;
  char when[64];
  ctime_r(&shown, when);
  logmsg(LEVEL_ALWAYS, "New application time is now %s", when);
  return shown;
}

int64_t setappdate(const char *text) {
  const time_t now = systemclock();
  // Day comes first, then month: "25/12" means 25 December of the year already in force.
  off_date = shiftfrom(text, "%d/%d/%d", now + off_time, off_date, [](struct tm &tm, const int *v, int n) {
    tm.tm_mday = v[0];
    tm.tm_mon = v[1] - 1;
    if (n >= 3) tm.tm_year = v[2] - 1900;
  });
  return off_date;
}

long msclock() {
  static struct timeval origin;
  static bool started = false;
  struct timeval now;
  gettimeofday(&now, nullptr);
  if (!started) {
    origin = now;
    // The origin lies one second before the first call, so that call returns 1000 and not 0.
    origin.tv_sec -= 1;
    started = true;
  }
  return (now.tv_sec - origin.tv_sec) * 1000L + (now.tv_usec - origin.tv_usec) / 1000L;
}

kdate localdate(time_t instant) {
  struct tm tm = localtm(instant);
  // 15 March 2024 becomes 20240315; such numbers compare in calendar order but cannot be
  // subtracted to count days.
  return static_cast<kdate>(tm.tm_year + 1900) * 10000 + static_cast<kdate>(tm.tm_mon + 1) * 100 +
         static_cast<kdate>(tm.tm_mday);
}

long secofday(time_t instant) {
  struct tm tm = localtm(instant);
  return tm.tm_hour * 3600L + tm.tm_min * 60L + tm.tm_sec;
}

namespace {

time_t noonof(long year, long month, long day) {
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = static_cast<int>(month - 1);
  tm.tm_mday = static_cast<int>(day);
  // Noon leaves room on both sides: when a clock change shifts the result by an hour, it still
  // falls on the intended day. This is what lets adddays and adddate add multiples of 86400
  // seconds.
  tm.tm_hour = 12;
  tm.tm_isdst = 0;
  return mktime(&tm);
}

} // namespace

time_t datetotime(kdate date) {
  return noonof(static_cast<long>(date / 10000), static_cast<long>(date / 100 % 100), static_cast<long>(date % 100));
}

kdate adddays(kdate date, long n) { return localdate(datetotime(date) + n * 86400L); }

kdate adddate(kdate date, long months, long days) {
  long year = static_cast<long>(date / 10000);
  long month = static_cast<long>(date / 100 % 100);
  long day = static_cast<long>(date % 100);
  if (months > 0) {
    // Whole years are split off first, so at most one carry remains: November 2023 plus 14 months
    // gives 2024 and month 13, hence January 2025.
    year += months / 12;
    month += months % 12;
    if (month > 12) {
      year++;
      month -= 12;
    }
  } else if (months < 0) {
    long m = -months;
    year -= m / 12;
    month -= m % 12;
    if (month < 1) {
      year--;
      month += 12;
    }
  }
  // A day the month lacks runs over into the next one: 20230131 plus one month is 31 February,
  // which mktime turns into 20230303.
  return localdate(noonof(year, month, day) + days * 86400L);
}

kdate lastperiod(kdate start, long months, long days) {
  kdate today = localdate(apptime());
  kdate result = start;
  kdate candidate = start;
  if (months == 0 && days == 0) return start; // not periodic: no step moves
  // Starting at 20240110 with one month and today 20240315, candidate passes 0210 and 0310 and
  // stops at 0410, so the result is 20240310. A start in the future is returned unchanged.
  while (candidate <= today) {
    result = candidate;
    candidate = adddate(candidate, months, days);
  }
  return result;
}

// Returns 1 with the step in months or days, or 0 with both zero for letters that have no period;
// callers must test it before stepping.
int getmoisjour(int letter, long *months, long *days) {
  *months = 0;
  *days = 0;
  switch (letter) {
  case 'D': *days = 1; return 1;
  case 'W': *days = 7; return 1;
  case 'M':
  case 'U': *months = 1; return 1;
  case 'Q': *months = 3; return 1;
  case 'S': *months = 6; return 1;
  case 'Y': *months = 12; return 1;
  case 'A':
  case 'O': return 0;
  default: logmsg(LEVEL_ALWAYS, "subrou:getmoisjour, <%c> unknown refuel period", letter); return 0;
  }
}

kdate getrefueldate(kdate date, kdate *last, int letter) {
  // Also written back to the caller: with no earlier refuel, the day before date becomes the
  // starting point.
  if (*last == NODATE) *last = adddays(date, -1);
  long months, days;
  if (getmoisjour(letter, &months, &days)) return lastperiod(*last, months, days);
  return *last;
}

kdate getperiodend(kdate date, int letter) {
  long months, days;
  if (!getmoisjour(letter, &months, &days)) return NODATE;
  // The last day included, one before the next period starts: 20240115 with 'M' gives 20240214,
  // and with 'D' the same day.
  return adddate(date, months, days - 1);
}

// Both ends count: 5 to 7 is 3, 5 to 5 is 1, and a reversed range is 0.
long daysbetween(long a, long b) { return b >= a ? b - a + 1 : 0; }

float diffmonths(int n, time_t t0, time_t t1) {
  kdate d0 = localdate(t0);
  kdate d1 = localdate(t1);
  long k = 0;
  while (adddate(d0, (k + 1) * n, 0) < d1) k++;
  // The rest is a share of the current step, measured from noon to noon: 1 January to noon on 16
  // January is 15/31, about 0.48. Each step is computed from d0, so month lengths do not
  // accumulate errors.
  time_t lo = datetotime(adddate(d0, k * n, 0));
  time_t hi = datetotime(adddate(d0, (k + 1) * n, 0));
  return static_cast<float>(k) + static_cast<float>(t1 - lo) / static_cast<float>(hi - lo);
}

float diffdate(const char *unit, time_t t0, time_t t1, long extra) {
  float span = static_cast<float>(t1 + extra - t0);
  int letter = 'M';
  if (unit == nullptr || unit[0] == '\0')
    logerr(LEVEL_ALWAYS, "diffdate, parameteres missing in product definition (bug?)");
  else
    letter = unit[0];
  // Case matters: 's' is seconds and 'S' half-years, 'm' minutes and 'M' months. 'F' is a flat 1
  // whatever the span, and unlisted letters count as months.
  switch (letter) {
  case 's': return span;
  case 'm': return span / 60.0f;
  case 'H': return span / 3600.0f;
  case 'D': return span / 86400.0f;
  case 'W': return span / 604800.0f;
  case 'F': return 1.0f;
  case 'T': return diffmonths(3, t0, t1 + extra);
  case 'S': return diffmonths(6, t0, t1 + extra);
  case 'Y': return diffmonths(12, t0, t1 + extra);
  default: return diffmonths(1, t0, t1 + extra);
  }
}

const char *strtime(time_t instant) {
  // The buffer is static, so the next call overwrites the text; copy it before calling again.
  // strdate and strduration work the same way, each with its own buffer.
  static char text[32];
  struct tm tm = localtm(instant);
  snprintf(text, sizeof text, "%2d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

const char *strdate(time_t instant) {
  static char text[32];
  struct tm tm = localtm(instant);
  snprintf(text, sizeof text, "%4d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return text;
}

const char *strduration(long seconds) {
  static char text[64];
  long days = seconds / 86400;
  long rest = seconds % 86400;
  int n = 0;
  // n is the length of the day part, where the time is appended: 90061 seconds give "1 day
  // 01:01:01".
  if (days >= 1) n = snprintf(text, sizeof text, "%ld day%s ", days, days > 1 ? "s" : "");
  snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02ld:%02ld:%02ld", rest / 3600, rest / 60 % 60, rest % 60);
  return text;
}

int tvdiff(const struct timeval *a, const struct timeval *b, struct timeval *out) {
  long sec = b->tv_sec - a->tv_sec;
  long usec = b->tv_usec - a->tv_usec;
  // Borrows a second: from 1.9 to 3.2 is first 2 s and -700000 us, then 1 s and 300000 us. If b is
  // earlier than a, the result is 0 and out is left untouched.
  if (usec < 0) {
    usec += 1000000;
    sec--;
  }
  if (sec < 0) return 0;
  out->tv_sec = sec;
  out->tv_usec = usec;
  return 1;
}

void chrono(int level, int report, const char *label) {
  static struct timeval mark;
  if (debug < level) return;
  struct timeval now, span;
  gettimeofday(&now, nullptr);
  // Measures from the previous call that got past the debug test, whatever its label, so a call
  // with another report value is needed first to set the mark.
  if (report == 1 && tvdiff(&mark, &now, &span))
    logmsg(level, "%s (done in %ld.%06ld)", label, (long)span.tv_sec, (long)span.tv_usec);
  mark = now;
}
