#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "base/subrou.h"
#include "tests/support/testsupport.h"

namespace {

// Runs each case under a zone with daylight saving time and under UTC.
class Clock : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    setenv("TZ", GetParam(), 1);
    tzset();
    off_time = off_date = 0;
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  // Moves the application clock to noon of date.
  static void today(kdate date) {
    off_time = 0;
    off_date = datetotime(date) - time(nullptr);
  }
};

struct AddCase {
  kdate date;
  long months, days;
  kdate expect;
};

TEST_P(Clock, AddDate) {
  const AddCase cases[] = {
      {20240131, 1, 0, 20240302}, // leap year: Jan 31 + 1 month runs over into March
      {20230131, 1, 0, 20230303},   {20230331, 1, 0, 20230501}, {20240315, -3, 0, 20231215},
      {20240301, 0, -1, 20240229},  {20231215, 1, 0, 20240115}, {20231115, 14, 0, 20250115},
      {20240115, -13, 0, 20221215}, {20240330, 0, 1, 20240331}, // the night clocks go forward
      {20241026, 0, 2, 20241028},                               // and back
      {20241231, 0, 1, 20250101},
  };
  for (const AddCase &c : cases)
    EXPECT_EQ(adddate(c.date, c.months, c.days), c.expect) << c.date << " + " << c.months << "m " << c.days << "d";
  EXPECT_EQ(adddays(20240228, 2), 20240301u);
  EXPECT_EQ(adddays(20240301, -1), 20240229u);
}

TEST_P(Clock, PeriodLettersAndEnds) {
  struct {
    int letter;
    long months, days;
    int periodic;
    kdate end; // getperiodend of 20240301
  } cases[] = {
      {'D', 0, 1, 1, 20240301}, {'W', 0, 7, 1, 20240307}, {'M', 1, 0, 1, 20240331},  {'U', 1, 0, 1, 20240331},
      {'Q', 3, 0, 1, 20240531}, {'S', 6, 0, 1, 20240831}, {'Y', 12, 0, 1, 20250228}, {'A', 0, 0, 0, NODATE},
      {'O', 0, 0, 0, NODATE},   {'X', 0, 0, 0, NODATE},
  };
  for (const auto &c : cases) {
    long months = -1, days = -1;
    EXPECT_EQ(getmoisjour(c.letter, &months, &days), c.periodic) << char(c.letter);
    EXPECT_EQ(months, c.months) << char(c.letter);
    EXPECT_EQ(days, c.days) << char(c.letter);
    EXPECT_EQ(getperiodend(20240301, c.letter), c.end) << char(c.letter);
  }
}

TEST_P(Clock, RefuelAndLastPeriod) {
  today(20240610);
  kdate last = NODATE;
  EXPECT_EQ(getrefueldate(20240315, &last, 'M'), 20240514u);
  EXPECT_EQ(last, 20240314u);
  last = 20240101;
  EXPECT_EQ(getrefueldate(20240315, &last, 'A'), 20240101u);
  EXPECT_EQ(lastperiod(20240701, 1, 0), 20240701u); // start after today
  EXPECT_EQ(lastperiod(20240610, 0, 1), 20240610u);
  EXPECT_EQ(lastperiod(20240603, 0, 7), 20240610u);
  // month-end overflow carries on from each candidate
  today(20240415);
  EXPECT_EQ(lastperiod(20240131, 1, 0), 20240402u);
}

TEST_P(Clock, DiffDateUnits) {
  time_t t0 = kt::localat(2024, 1, 15, 10, 0, 0);
  struct {
    const char *unit;
    time_t t1;
    long extra;
    float expect;
  } cases[] = {
      {"H", t0 + 5400, 0, 1.5f},
      {"s", t0 + 42, 0, 42.0f},
      {"m", t0 + 90, 0, 1.5f},
      {"D", t0 + 86400, 43200, 1.5f},
      {"W", t0 + 604800, 0, 1.0f},
      {"F", t0 + 999999, 0, 1.0f},
      {"M", datetotime(20240215), 0, 1.0f},
      {"Mfoo", datetotime(20240315), 0, 2.0f},
      {"T", datetotime(20240415), 0, 1.0f},
      {"S", datetotime(20240715), 0, 1.0f},
      {"Y", datetotime(20250115), 0, 1.0f},
      {"", datetotime(20240215), 0, 1.0f}, // logged, read as months
  };
  for (const auto &c : cases) EXPECT_NEAR(diffdate(c.unit, t0, c.t1, c.extra), c.expect, 1e-3) << c.unit;
  EXPECT_NEAR(diffdate(nullptr, t0, datetotime(20240215), 0), 1.0f, 1e-3);
  EXPECT_NEAR(diffmonths(1, datetotime(20240115), datetotime(20240130)), 15.0f / 31.0f, 1e-3);
}

TEST_P(Clock, SmallHelpers) {
  EXPECT_EQ(daysbetween(5, 3), 0);
  EXPECT_EQ(daysbetween(3, 3), 1);
  EXPECT_EQ(daysbetween(3, 10), 8);
  time_t t = kt::localat(2024, 7, 5, 9, 5, 7);
  EXPECT_STREQ(strtime(t), " 9:05:07");
  EXPECT_STREQ(strdate(t), "2024-07-05");
  EXPECT_EQ(secofday(t), 9 * 3600 + 5 * 60 + 7);
  EXPECT_EQ(localdate(t), 20240705u);
  EXPECT_STREQ(strduration(3 * 86400 + 3661), "3 days 01:01:01");
  EXPECT_STREQ(strduration(86400 + 5), "1 day 00:00:05");
  EXPECT_STREQ(strduration(59), "00:00:59");
  struct timeval a = {10, 900000}, b = {12, 100000}, d = {0, 0};
  ASSERT_EQ(tvdiff(&a, &b, &d), 1);
  EXPECT_EQ(d.tv_sec, 1);
  EXPECT_EQ(d.tv_usec, 200000);
  EXPECT_EQ(tvdiff(&b, &a, &d), 0);
  long first = msclock();
  EXPECT_GE(first, 1000);
}

std::string wallclock(time_t instant) {
  struct tm tm;
  localtime_r(&instant, &tm);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

TEST_P(Clock, ApplicationTimeOptions) {
  kt::StoppedClock clock(kt::localat(2026, 12, 19, 10, 20, 30));
  setapptime("10:30");
  EXPECT_EQ(wallclock(apptime()), "2026-12-19 10:30:30"); // the seconds stay
  int64_t kept = off_time;
  setapptime("10"); // one number: no change
  EXPECT_EQ(off_time, kept);
  setapptime("garbage");
  EXPECT_EQ(off_time, kept);
  off_time = 0;
  setappdate("24/07/2024"); // the time of day stays, in summer as in winter
  EXPECT_EQ(wallclock(apptime()), "2024-07-24 10:20:30");
  setappdate("3/4");
  EXPECT_EQ(wallclock(apptime()), "2026-04-03 10:20:30");
  off_date = 0;
  setapptime("25:00:00"); // carried into the next day
  EXPECT_EQ(wallclock(apptime()), "2026-12-20 01:00:00");
}

// -H with -D names one local instant, whichever comes first and whatever the
// daylight saving of now, down to the change nights; the children are
// handed the same two texts.
TEST_P(Clock, TimeAndDateTogetherAcrossDaylightSaving) {
  struct Case {
    int nowmonth; // now: the 19th of this month 2026 at 10:20:30 (12: winter, 7: summer)
    const char *date, *time;
    const char *expect;
  };
  const Case cases[] = {
      {12, "15/07/2026", "23:58:00", "2026-07-15 23:58:00"}, // a summer date from winter
      {7, "20/12/2026", "01:00:00", "2026-12-20 01:00:00"},  // a winter date from summer
      {12, "29/03/2026", "01:30:00", "2026-03-29 01:30:00"}, // spring night, before the change
      {12, "29/03/2026", "04:00:00", "2026-03-29 04:00:00"}, // and after it
      {7, "29/03/2026", "01:59:59", "2026-03-29 01:59:59"},
      {12, "25/10/2026", "01:30:00", "2026-10-25 01:30:00"}, // autumn night, before the change
      {7, "25/10/2026", "04:00:00", "2026-10-25 04:00:00"},  // and after it
      {7, "25/10/2026", "23:59:00", "2026-10-25 23:59:00"},
  };
  for (const Case &c : cases) {
    for (bool datefirst : {true, false}) {
      SCOPED_TRACE(std::string(c.date) + " " + c.time + (datefirst ? ", -D first" : ", -H first"));
      kt::StoppedClock clock(kt::localat(2026, c.nowmonth, 19, 10, 20, 30));
      off_time = off_date = 0;
      if (datefirst) setappdate(c.date);
      setapptime(c.time);
      if (!datefirst) setappdate(c.date);
      EXPECT_EQ(wallclock(apptime()), c.expect);
      char *argv[16] = {const_cast<char *>("child")};
      int n = addstdargs("", 1, argv, LEVEL_ALWAYS);
      ASSERT_EQ(n, 5);
      EXPECT_STREQ(argv[2], c.time);
      EXPECT_STREQ(argv[4], c.date);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, Clock, ::testing::Values("Europe/Paris", "UTC"),
                         [](const auto &p) { return std::string(p.param).substr(0, 3) == "UTC" ? "UTC" : "Paris"; });

} // namespace
