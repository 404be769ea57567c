#pragma once
// ASN.1 time texts (UTCTime and GeneralizedTime) as seconds since 1970-01-01 00:00:00 UTC.
#include <openssl/asn1.h>

#include <cstdint>
#include <ctime>
#include <optional>

namespace seals {

// Reads `digits` decimal digits at the cursor and moves it past them. A character that is not a
// digit sets *err to 1 and gives 0 with the cursor left on it; a value outside [minimum, maximum]
// sets *err to 1 but is still returned.
int ParseTimeField(const char** cursor, int digits, int minimum, int maximum, int* err);

// The seconds of a time text of `length` bytes (no NUL needed) in the UTCTime grammar
// (YYMMDDHHMM[SS] and a zone; 50-99 are 1950-1999) or, with `generalized`, the GeneralizedTime
// grammar (YYYYMMDDHHMM[SS][fraction] and a zone, or no zone for local time). *err (when given)
// becomes 0, 1 for a text that does not follow the grammar, or 2 for a time out of range; the
// result is 0 unless *err is 0.
int64_t Asn1TimeToTime(const char* text, int length, int* err, int generalized);

// A time value read by its own type; nothing for another type or a text that does not convert.
std::optional<int64_t> TimeSeconds(const ASN1_TIME* time);

}  // namespace seals
