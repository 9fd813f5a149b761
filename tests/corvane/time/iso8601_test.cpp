/*
 * Checks how FromIso8601 turns timestamps into whole seconds since the epoch and how ToIso8601Utc
 * writes them back. Two tests generate inputs from fixed seeds, let GNU date convert them through
 * files in a temporary folder, and compare the results line by line in input order. The tables
 * between them pin down single cases: accepted forms, fields out of range, which give -1 without a
 * log line, and malformed text, which gives -1 with an error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "corvane/time/iso8601.h"
#include "support/comma_locale.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::time {
namespace {

using test::LogCapture;

// The rejected text is appended to this prefix, so the wording and the two spaces before "Bad"
// have to match the logged message exactly.
constexpr const char* kNoMatch =
    "[Data] Timestamp does not match required format.  Bad timestamp: ";

// Does no range checks. The fraction brings its own dot and the zone its own sign or Z, so either
// may be empty.
std::string Stamp(int year, int month, int day, int hour, int minute, int second,
                  const std::string& fraction, const std::string& zone) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return text + fraction + zone;
}

// Month counts from 1. The century rule matters for the years drawn below: 2000 is a leap year,
// but 2100 and 2200 are not, so their February has 28 days.
int DaysIn(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// GNU date reads the same generated stamps (valid dates, zones from -14:00 to +14:00, with and
// without milliseconds); every one it places after the epoch must give its value.
TEST(FromIso8601, MatchesGnuDateOnGeneratedStamps) {
  std::mt19937 random(8601);
  auto uniform = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  std::vector<std::string> stamps;
  for (int i = 0; i < 4000; ++i) {
    // The first 200 stamps fall in the first two hours of 1970, where a zone ahead of UTC can push
    // the instant below zero: 00:30 at +01:00 is -1800.
    const int year = i < 200 ? 1970 : uniform(1970, 2200);
    const int month = i < 200 ? 1 : uniform(1, 12);
    const int day = i < 200 ? 1 : uniform(1, DaysIn(year, month));
    const int hour = i < 200 ? uniform(0, 1) : uniform(0, 23);
    std::string zone = "Z";
    if (uniform(0, 3) != 0) {
      char text[8];
      // The longest result, such as "+14:45", takes six characters and a terminator, which fit the
      // eight.
      std::snprintf(text, sizeof text, "%c%02d:%02d", uniform(0, 1) ? '+' : '-', uniform(0, 14),
                    uniform(0, 3) * 15);
      zone = text;
    }
    stamps.push_back(Stamp(year, month, day, hour, uniform(0, 59), uniform(0, 59),
                           uniform(0, 1) ? ".123" : "", zone));
  }
  test::TempDir dir;
  std::string input;
  for (const std::string& s : stamps) input += s + "\n";
  test::WriteFile(dir / "stamps", input);
  // With -f, date prints one line per input line, so the n-th number belongs to the n-th stamp. %s
  // drops the milliseconds, as the reader is expected to.
  ASSERT_EQ(test::Run("date -u -f '" + (dir / "stamps") + "' +%s > '" + (dir / "seconds") + "'"),
            0);
  const std::string output = test::ReadFile(dir / "seconds");

  std::size_t start = 0;
  int beforeEpoch = 0;
  for (const std::string& stamp : stamps) {
    const std::size_t end = output.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::int64_t expected = std::stoll(output.substr(start, end - start));
    start = end + 1;
    if (expected < 0) ++beforeEpoch;
    // The reader has no negative results: date may say -1800, but -1 is expected.
    ASSERT_EQ(FromIso8601(stamp), expected < 0 ? -1 : expected) << stamp;
  }
  EXPECT_GT(beforeEpoch, 10);  // the table reaches before the epoch through its zones
}

TEST(FromIso8601, ReadsZonesAndIgnoresTrailingText) {
  // All the stamps worth 1634472000 name 12:00 UTC; 12:30 at +00:30 and 11:30 at -00:30 meet
  // there. The 1969 stamp names instant 0 through its zone, yet -1 is expected. 30 February 2021
  // counts on past the 28th to 2 March.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"2021-10-17T12:00:00Z", 1634472000},
      {"2021-10-17T12:00:00.123Z", 1634472000},
      {"2021-10-17T14:00:00+02:00", 1634472000},
      {"2021-10-17T07:00:00-05:00", 1634472000},
      {"2021-10-17T12:30:00+00:30", 1634472000},
      {"2021-10-17T11:30:00-00:30", 1634472000},
      {"2021-10-17T12:00:00Zjunk", 1634472000},
      {"2021-10-17T12:00:00+00:00 x", 1634472000},
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T01:00:00+01:00", 0},
      {"1969-12-31T23:00:00-01:00", -1},
      {"9999-12-31T23:59:59Z", 253402300799},
      // A day past the end of its month rolls over into the next.
      {"2021-02-30T00:00:00Z", 1614643200},
      {"2021-04-31T00:00:00Z", 1619827200},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(FromIso8601(text), expected);
  }
}

TEST(FromIso8601, RejectsFieldsOutOfRangeSilently) {
  // One capture spans the whole loop, so a line logged for any of the stamps fails the final
  // count.
  LogCapture capture;
  for (const char* text :
       {"1970-01-01T00:30:00+01:00", "2021-13-01T00:00:00-05:00", "1969-12-31T23:00:00-05:00",
        "2021-00-10T00:00:00Z", "2021-10-00T00:00:00Z", "2021-10-32T00:00:00Z",
        "2021-10-17T24:00:00Z", "2021-10-17T12:60:00Z", "2021-10-17T12:00:61Z",
        "0000-01-01T00:00:00Z"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(FromIso8601(text), -1);
  }
  EXPECT_EQ(capture.Lines().size(), 0u);
}

TEST(FromIso8601, RejectsOtherFormsWithTheError) {
  for (const char* text :
       {"2021-10-17T12:00:00", "2021-10-17 12:00:00Z", "2021-10-17t12:00:00Z",
        "2021-10-17T12:00:00z", "2021-10-17T12:00Z", "2021-10-17T12:00:00+0200",
        "2021-10-17T12:00:00+02", "2021-10-17T12:00:00.12Z", "2021-10-17T12:00:00.1234Z",
        "2021-10-17T12:00:00.Z", "21-10-17T12:00:00Z", "2021-1-17T12:00:00Z",
        "2021/10/17T12:00:00Z", "", "x", "\xEF\xBC\x92\x30\x32\x31-10-17T12:00:00Z",
        " 2021-10-17T12:00:00Z"}) {
    SCOPED_TRACE(text);
    // A fresh capture for each text keeps an earlier error from satisfying a later check.
    LogCapture capture;
    EXPECT_EQ(FromIso8601(text), -1);
    EXPECT_TRUE(capture.Contains(google::GLOG_ERROR, kNoMatch + std::string(text)));
  }
  // Trailing text is anything but a line break.
  LogCapture capture;
  EXPECT_EQ(FromIso8601("2021-10-17T12:00:00Z\n"), -1);
  EXPECT_EQ(FromIso8601("2021-10-17T12:00:00Z x\r"), -1);
  EXPECT_EQ(capture.Count(google::GLOG_ERROR, "Data"), 2);
}

// The writer against GNU date over random instants, and against its own reader; the process
// locale and time zone must not reach it.
class IsoWriter : public test::CommaLocale {};

TEST_F(IsoWriter, MatchesGnuDateAndReadsBack) {
  setenv("TZ", "America/New_York", 1);
  // tzset makes the C library take up the changed TZ, so a writer that used local time would be
  // hours off here.
  tzset();
  std::mt19937_64 random(1017);
  // Chosen edges: the ends of the first minute and day, 29 February 2000 (951782400) and the last
  // second of 2099 (4102444799). The random ones below run to the last second of 2199.
  std::vector<std::int64_t> instants = {0, 1, 59, 86399, 86400, 951782400, 1634457909, 4102444799};
  for (int i = 0; i < 500; ++i) {
    instants.push_back(std::uniform_int_distribution<std::int64_t>(0, 7258118399)(random));
  }
  test::TempDir dir;
  std::string input;
  for (std::int64_t instant : instants) input += "@" + std::to_string(instant) + "\n";
  test::WriteFile(dir / "instants", input);
  // The leading @ makes date read a count of epoch seconds. TZ=UTC overrides the New York zone set
  // above for this command.
  ASSERT_EQ(test::Run("TZ=UTC date -u -f '" + (dir / "instants") + "' +%Y-%m-%dT%TZ > '" +
                      (dir / "stamps") + "'"),
            0);
  const std::string output = test::ReadFile(dir / "stamps");
  std::size_t start = 0;
  for (std::int64_t instant : instants) {
    const std::size_t end = output.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string expected = output.substr(start, end - start);
    start = end + 1;
    EXPECT_EQ(ToIso8601Utc(instant), expected);
    EXPECT_EQ(FromIso8601(ToIso8601Utc(instant)), instant);
  }
  EXPECT_EQ(ToIso8601Utc(1634457909), "2021-10-17T08:05:09Z");
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace corvane::time
