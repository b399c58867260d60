/*
 * Builds numbers with placement new in memory from allocate(), either in a zone or on their own,
 * and converts reals to integers by clamping.
 */
#include "json/XJSONNumber.h"

#include <cmath>
#include <new>

XJSONNumber *XJSONNumber::createInteger(XJSONZone *zone, int64_t value) {
    return ::new (allocate(zone, sizeof(XJSONNumber))) XJSONNumber(zone, value);
}

XJSONNumber *XJSONNumber::createReal(XJSONZone *zone, double value) {
    return ::new (allocate(zone, sizeof(XJSONNumber))) XJSONNumber(zone, value);
}

int64_t XJSONNumber::integerValue() const {
    if (!isReal()) {
        return integer_;
    }
    // Casting a double outside the integer range is undefined; clamp first.
    if (std::isnan(real_)) {
        return 0;
    }
    // 2^63 is exact as a double and is one past INT64_MAX, so every value from it up saturates.
    // The lower bound, -2^63, itself still converts.
    if (real_ >= 9223372036854775808.0) {
        return INT64_MAX;
    }
    if (real_ < -9223372036854775808.0) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(real_);
}
