#pragma once

#include <chrono>
#include <string>

namespace quenara::middleware {

// A duration in the shortest exact decimal form with a unit, as the request
// log writes it: "0s", "999ns", "1.5µs" (micro sign U+00B5), "1.5ms",
// "1m30.25s", "2h0m5s". Below a second the unit is the largest of ns, µs and
// ms that keeps the integer part above zero; from a second on, whole hours
// and minutes come first (minutes always written once hours are). Trailing
// zeros of a fraction, and a bare decimal point, are dropped. Negative
// durations carry a leading "-".
std::string FormatDuration(std::chrono::nanoseconds duration);

}  // namespace quenara::middleware
