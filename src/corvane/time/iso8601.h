#pragma once
// Reading ISO-8601 time stamps with a zone designator, as web services and tags write them.

#include <cstdint>
#include <string>

namespace corvane::time {

// Seconds since 1970-01-01T00:00:00Z of a time stamp "YYYY-MM-DDThh:mm:ss", optionally ".mmm"
// (ignored), then "Z" or "+hh:mm"/"-hh:mm", then anything (ignored); -1 for any other text (logged
// on "Data"), for fields outside their calendar ranges and for times before the epoch. A day past
// the end of its month rolls over into the next month.
std::int64_t FromIso8601(const std::string& text);

// The UTC time stamp "YYYY-MM-DDThh:mm:ssZ" of seconds since 1970-01-01T00:00:00Z, written without
// the C library, so neither the process locale nor its time zone changes it.
std::string ToIso8601Utc(std::int64_t seconds);

}  // namespace corvane::time
