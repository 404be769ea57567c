/*
 * Turns a count of seconds, or a certificate's ASN.1 time, into local calendar fields and formats
 * them as text.
 */
#include "platform/local_time.h"

#include <cstdio>
#include <limits>

namespace platform {

std::optional<std::tm> LocalTimeOf(int64_t seconds) {
  // The range check comes before narrowing, so a value that time_t cannot hold is refused instead
  // of wrapping.
  if (seconds < std::numeric_limits<std::time_t>::min() || seconds > std::numeric_limits<std::time_t>::max()) {
    return std::nullopt;
  }
  const std::time_t moment = static_cast<std::time_t>(seconds);
  std::tm fields{};
  if (!localtime_r(&moment, &fields)) return std::nullopt;
  return fields;
}

std::optional<std::tm> LocalTimeOf(const ASN1_TIME* time) {
  std::tm utc{};
  if (!time || ASN1_TIME_to_tm(time, &utc) != 1) return std::nullopt;
  // ASN1_TIME_to_tm yields UTC fields; timegm turns them into seconds, which are then converted to
  // local time.
  return LocalTimeOf(static_cast<int64_t>(timegm(&utc)));
}

std::string TimeText(const std::tm& local, const char* format) {
  const int fields[] = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                        local.tm_hour,        local.tm_min,     local.tm_sec};
  auto print = [&](char* to, size_t size) {
    return std::snprintf(to, size, format, fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
  };
  // The first snprintf call, with no buffer, only measures the length: kDateTimeFormat gives 19
  // for "2020-03-01 08:00:00".
  const int length = print(nullptr, 0);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  // The size passed is one more than the length, to leave room for the terminator that snprintf
  // writes at data()[size()].
  print(text.data(), text.size() + 1);
  return text;
}

}  // namespace platform
