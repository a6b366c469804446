#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>

namespace kavrel {

// How numbers and date-times are written on the dashboard, in one place.

// Fixed-point with exactly one digit after the point; halves are rounded away from
// zero as the double's exact binary value decides (0.25 gives 0.3, 0.35 is stored
// just below the half and gives 0.3).
QString oneDecimal(double value);

// Rounded to a whole number, halves away from zero (2.5 gives 3).
QString noDecimals(double value);

// The largest unit of 1024 that keeps an amount of bytes at least 1 ("B" up to "TB"), and
// what the amount is divided by in it: a chart's axis is scaled as its labels are written.
struct ByteUnit {
    double divisor;
    QLatin1StringView name;
};
ByteUnit byteUnitOf(double bytes);

// An amount of bytes in its unit, one decimal past bytes: "512 B", "40.0 KB", "7.2 GB".
// byteRate adds "/s".
QString byteSize(double bytes);
QString byteRate(double bytesPerSecond);

// A JSON number as it was spelled: integers without a point (512), reals in their
// shortest round-trip form with at least one digit after the point (512.0, 512.5).
// Anything that is not a number is written as 0.
QString naturalForm(const nlohmann::json& number);

// An ISO 8601 date-time as "Y-MM-DD hh:mm": without a zone as written, with "Z" or an
// offset in UTC. Text that does not parse comes back unchanged.
// NOLINTNEXTLINE(readability-identifier-naming)
QString _formatDateTime(const QString& text);

// A log line's date-time (ISO 8601 with offset and milliseconds, as the Brain sends it) as
// this machine's local time to the second, "2024-03-05 14:07:31". Text that does not parse
// comes back unchanged.
QString logDateTime(const QString& text);

// A moment as this machine's local wall-clock time in ISO 8601 extended form without a
// zone: milliseconds always, microseconds only when they are not 0
// (2025-03-01T14:05:09.120, 2025-03-01T14:05:09.120517).
QString localIsoDateTime(std::chrono::system_clock::time_point time);

} // namespace kavrel
