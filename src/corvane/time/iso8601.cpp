/*
 * Converts between UTC seconds and time stamps with integer calendar arithmetic alone. Reading
 * goes through Match for the layout, then range checks, then DaysFromCivil and the zone offset;
 * writing splits off whole days, turns them into a date with CivilFromDays and pads each field.
 * Both date functions count years from 1 March, which puts the leap day at the end of the year,
 * and work in 400-year eras of 146097 days.
 */
#include "corvane/time/iso8601.h"

#include "corvane/log/log.h"

namespace corvane::time {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads count digits at pos; false when one of them is no digit.
bool ReadDigits(const std::string& text, std::size_t pos, int count, int& value) {
  // On failure the value keeps whatever digits were read, so callers must drop it.
  value = 0;
  for (int i = 0; i < count; ++i) {
    if (pos + i >= text.size() || !IsDigit(text[pos + i])) return false;
    value = value * 10 + (text[pos + i] - '0');
  }
  return true;
}

// A position past the end is simply no match, which lets Match probe short text without checking
// its length.
bool Expect(const std::string& text, std::size_t pos, char c) {
  return pos < text.size() && text[pos] == c;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12, any day count).
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // January and February belong to the year before: 2024-02-29 becomes year 2023, shifted month
  // 11.
  year -= month <= 2;
  // Rounds down for negative years too: year -1 gives era -1, not 0.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const int shiftedMonth = month > 2 ? month - 3 : month + 9;
  // The fraction yields the days before each month counted from March: 31 for April (shifted month
  // 1), 337 for February (11).
  const std::int64_t dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 the era is 4 and the day
  // of era 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

struct Stamp {
  int year, month, day, hour, minute, second;
  char zone;  // 'Z', '+' or '-'
  int zoneHours, zoneMinutes;
};

// Matches the whole accepted form; the fields are read but not yet range-checked. Trailing text
// may be anything but a line break.
bool Match(const std::string& text, Stamp& s) {
  if (!ReadDigits(text, 0, 4, s.year) || !Expect(text, 4, '-') ||
      !ReadDigits(text, 5, 2, s.month) || !Expect(text, 7, '-') || !ReadDigits(text, 8, 2, s.day) ||
      !Expect(text, 10, 'T') || !ReadDigits(text, 11, 2, s.hour) || !Expect(text, 13, ':') ||
      !ReadDigits(text, 14, 2, s.minute) || !Expect(text, 16, ':') ||
      !ReadDigits(text, 17, 2, s.second))
    return false;
  // The date and time take exactly 19 characters, so the zone or fraction starts here.
  std::size_t pos = 19;
  int ignored = 0;
  // The fraction is taken only when a zone designator follows it.
  if (Expect(text, pos, '.') && ReadDigits(text, pos + 1, 3, ignored) &&
      (Expect(text, pos + 4, 'Z') || Expect(text, pos + 4, '+') || Expect(text, pos + 4, '-')))
    pos += 4;
  if (Expect(text, pos, 'Z')) {
    s.zone = 'Z';
    s.zoneHours = s.zoneMinutes = 0;
    ++pos;
  } else if (Expect(text, pos, '+') || Expect(text, pos, '-')) {
    s.zone = text[pos];
    if (!ReadDigits(text, pos + 1, 2, s.zoneHours) || !Expect(text, pos + 3, ':') ||
        !ReadDigits(text, pos + 4, 2, s.zoneMinutes))
      return false;
    pos += 6;
  } else {
    return false;
  }
  // The search starts after the zone designator.
  return text.find_first_of("\r\n", pos) == std::string::npos;
}

// The proleptic Gregorian date of a day count since 1970-01-01.
void CivilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days gathered so far, so that dividing by 365 can't run into the next year.
  // Day of era 135080 gives (135080 - 92 + 3 - 0) / 365 = 369.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  // Needs the month computed above: January and February move back to the following calendar year.
  year = yearOfEra + era * 400 + (month <= 2);
}

// The sign comes before the padding and is not counted in the width: -5 at width 4 gives "-0005".
// Longer numbers are written in full.
void AppendDigits(std::string& out, std::int64_t value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out += '-';
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

std::string ToIso8601Utc(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division truncates toward zero, so times before the epoch need a step down: -1 becomes day -1
  // with 86399 seconds left, 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t year = 0;
  int month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  std::string text;
  text.reserve(20);
  AppendDigits(text, year, 4);
  text += '-';
  AppendDigits(text, month, 2);
  text += '-';
  AppendDigits(text, day, 2);
  text += 'T';
  AppendDigits(text, rest / 3600, 2);
  text += ':';
  AppendDigits(text, rest / 60 % 60, 2);
  text += ':';
  AppendDigits(text, rest % 60, 2);
  text += 'Z';
  return text;
}

std::int64_t FromIso8601(const std::string& text) {
  Stamp s{};
  if (!Match(text, s)) {
    CORVANE_LOG(ERROR, log::Data) << "Timestamp does not match required format.  Bad timestamp: "
                                  << text;
    return -1;
  }
  // Calendar ranges of the fields; seconds may name a leap second.
  if (s.month < 1 || s.month > 12 || s.day < 1 || s.day > 31 || s.hour > 23 || s.minute > 59 ||
      s.second > 60)
    return -1;
  if (s.year < 1970) return -1;
  // The 64-bit day count comes first, which keeps the product from overflowing. Second 60 adds up
  // to the first second of the next minute.
  const std::int64_t value =
      DaysFromCivil(s.year, s.month, s.day) * 86400 + s.hour * 3600 + s.minute * 60 + s.second;
  if (s.zone == 'Z') return value;
  std::int64_t offset = s.zoneHours * 3600 + s.zoneMinutes * 60;
  if (s.zone == '-') offset = -offset;
  // Keeps results from going negative, so -1 stays free to mean failure. 01:00 at +02:00 on the
  // first day is 3600 - 7200, refused; 02:00 gives exactly 0.
  if (offset > 0 && value < offset) return -1;
  return value - offset;
}

}  // namespace corvane::time
