/*
 * Converts ASN.1 UTCTime and GeneralizedTime texts to Unix seconds. The text is copied so that it
 * ends in a NUL, ParseTimeField reads the fixed-width fields in order, the zone becomes a minute
 * offset, and the date is summed by hand. Only a GeneralizedTime without a zone goes through
 * mktime, as local time. TimeSeconds picks the grammar from the string's own ASN.1 type.
 */
#include "seals/asn1/asn1_time.h"

#include <string>

namespace seals {
namespace {

constexpr int64_t kDay = 86400;

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The days of the months before `month` (1-12) in `year`.
int64_t DaysBeforeMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int64_t days = 0;
  // February's leap day is added only for months after it, so DaysBeforeMonth(2024, 3) is 31 + 29
  // = 60.
  for (int m = 1; m < month; ++m) days += kDays[m - 1] + (m == 2 && IsLeap(year) ? 1 : 0);
  return days;
}

void SetError(int* err, int value) {
  if (err) *err = value;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int ParseTimeField(const char** cursor, int digits, int minimum, int maximum, int* err) {
  int value = 0;
  for (int i = 0; i < digits; ++i) {
    char c = **cursor;
    if (!IsDigit(c)) {
      SetError(err, 1);
      return 0;
    }
    value = value * 10 + (c - '0');
    ++*cursor;
  }
  if (value < minimum || value > maximum) SetError(err, 1);
  return value;
}

int64_t Asn1TimeToTime(const char* text, int length, int* err, int generalized) {
  if (length < 0 || (!text && length > 0)) {
    SetError(err, 1);
    return 0;
  }
  // The NUL after the last byte stops every field read and every scan, because it is neither a
  // digit nor a zone sign.
  const std::string copy(text ? text : "", static_cast<size_t>(length));  // NUL-terminated
  const char* p = copy.c_str();
  int fieldError = 0;
  int64_t year;
  if (generalized) {
    year = ParseTimeField(&p, 4, 0, 9999, &fieldError);
  } else {
    year = ParseTimeField(&p, 2, 0, 99, &fieldError);
    // The two-digit pivot: 49 gives 2049 and 50 gives 1950.
    year += year < 50 ? 2000 : 1900;
  }
  // Once a field fails, the later fields are not read, because the cursor may sit on a non-digit.
  const int month = fieldError ? 0 : ParseTimeField(&p, 2, 1, 12, &fieldError);
  const int day = fieldError ? 0 : ParseTimeField(&p, 2, 1, 31, &fieldError);
  const int hour = fieldError ? 0 : ParseTimeField(&p, 2, 0, 23, &fieldError);
  const int minute = fieldError ? 0 : ParseTimeField(&p, 2, 0, 59, &fieldError);
  // Seconds are read only when a digit follows the minutes, so "2401011200Z" gives second 0.
  const int second = !fieldError && IsDigit(*p) ? ParseTimeField(&p, 2, 0, 59, &fieldError) : 0;
  if (fieldError) {
    SetError(err, 1);
    return 0;
  }

  if (generalized) {
    while (*p == '.' || *p == ',' || IsDigit(*p)) ++p;  // fractional seconds
    // A GeneralizedTime that ends right after its fraction has no zone.
    if (p == copy.c_str() + copy.size()) {
      // No zone: local time.
      std::tm fields{};
      fields.tm_year = static_cast<int>(year - 1900);
      fields.tm_mon = month - 1;
      fields.tm_mday = day;
      fields.tm_hour = hour;
      fields.tm_min = minute;
      fields.tm_sec = second;
      fields.tm_isdst = -1;
      const std::time_t local = std::mktime(&fields);
      if (local == static_cast<std::time_t>(-1)) {
        SetError(err, 2);
        return 0;
      }
      SetError(err, 0);
      return static_cast<int64_t>(local);
    }
  }

  int64_t offset = 0;  // minutes east of UTC
  if (*p == 'Z') {
    ++p;
  } else if (*p == '+' || *p == '-') {
    const bool negative = *p++ == '-';
    const int hours = ParseTimeField(&p, 2, 0, 12, &fieldError);
    const int minutes = fieldError ? 0 : ParseTimeField(&p, 2, 0, 59, &fieldError);
    if (fieldError) {
      SetError(err, 1);
      return 0;
    }
    offset = hours * 60 + minutes;
    if (negative) offset = -offset;
  } else {
    SetError(err, 1);
    return 0;
  }
  // Bytes after the zone make the text invalid (err 1).
  if (p != copy.c_str() + copy.size()) {
    SetError(err, 1);
    return 0;
  }

  // This first counts every year since 1970 as 365 days; leap days are corrected below. A +0800
  // offset takes 480 minutes off.
  int64_t result = second + (minute - offset) * 60 + hour * 3600 + (day - 1) * kDay +
                   kDay * DaysBeforeMonth(year, month) + (year - 1970) * 31536000;
  bool outOfRange;
  if (year >= 1970) {
    // This counts the leap years from 1972 up to year - 1; the current year's own day comes from
    // DaysBeforeMonth. For 2000, (2000-1969)/4 = 7 (1972 through 1996). The loop then removes
    // 2100, 2200 and 2300 when they lie before the year.
    result += ((year - 1969) / 4) * kDay;
    for (int64_t century = 2100; century < year; century += 100) {
      if (century % 400 != 0) result -= kDay;
    }
    // A time whose zone carries it across 1970-01-01 UTC is reported as out of range (err 2). For
    // example, 19700101000000+0100 gives -3600.
    outOfRange = result < 0;
  } else {
    // This takes off one day for each leap year from year through 1969. For 1968-03-01 the sum is
    // -730 - 1 + 60 = -671 days.
    result -= ((1972 - year) / 4) * kDay;
    for (int64_t century = 1900; century >= year; century -= 100) {
      if (century % 400 != 0) result += kDay;
    }
    outOfRange = result >= 0;
  }
  if (outOfRange) {
    SetError(err, 2);
    return 0;
  }
  SetError(err, 0);
  return result;
}

std::optional<int64_t> TimeSeconds(const ASN1_TIME* time) {
  if (!time) return std::nullopt;
  const int type = ASN1_STRING_type(time);
  // Strings of any other ASN.1 type give nothing rather than being parsed in either grammar.
  if (type != V_ASN1_UTCTIME && type != V_ASN1_GENERALIZEDTIME) return std::nullopt;
  int err = 0;
  const int64_t seconds = Asn1TimeToTime(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                                         ASN1_STRING_length(time), &err, type == V_ASN1_GENERALIZEDTIME);
  if (err != 0) return std::nullopt;
  return seconds;
}

}  // namespace seals
