#pragma once
// Moments and certificate times as calendar fields in local time, and those fields as text.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include <openssl/asn1.h>

namespace platform {

// A count of seconds since 1970-01-01 00:00:00 UTC in local time; nothing when the C library
// cannot represent it.
std::optional<std::tm> LocalTimeOf(int64_t seconds);
// A UTCTime or GeneralizedTime as OpenSSL reads it, in local time; nothing when it does not convert.
std::optional<std::tm> LocalTimeOf(const ASN1_TIME* time);

// The fields written by a printf `format` that takes year, month, day, hour, minute and second,
// as ints in this order (it may stop before the last ones).
std::string TimeText(const std::tm& local, const char* format);

// "2020-03-01 08:00:00".
inline constexpr const char* kDateTimeFormat = "%04d-%02d-%02d %02d:%02d:%02d";

}  // namespace platform
