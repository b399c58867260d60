#pragma once

#include <cstdint>

#include "json/XJSONRef.h"
#include "json/XJSONValue.h"

// An immutable JSON number: a signed 64-bit integer (kind Integer) or a double (kind Real).
class XJSONNumber final : public XJSONValue {
public:
    static XJSONRef<XJSONNumber> integer(int64_t value) {
        return XJSONRef<XJSONNumber>::adopt(createInteger(nullptr, value));
    }
    static XJSONRef<XJSONNumber> real(double value) {
        return XJSONRef<XJSONNumber>::adopt(createReal(nullptr, value));
    }

    bool isReal() const { return kind() == Kind::Real; }
    // A real converts toward zero, saturating at the integer range; NaN gives 0.
    int64_t integerValue() const;
    double realValue() const { return isReal() ? real_ : static_cast<double>(integer_); }

private:
    friend class XJSONParser;

    // In the zone, or counted on their own without one.
    static XJSONNumber *createInteger(XJSONZone *zone, int64_t value);
    static XJSONNumber *createReal(XJSONZone *zone, double value);

    XJSONNumber(XJSONZone *zone, int64_t value)
        : XJSONValue(Kind::Integer, zone), integer_(value) {}
    XJSONNumber(XJSONZone *zone, double value) : XJSONValue(Kind::Real, zone), real_(value) {}

    union {
        const int64_t integer_;
        const double real_;
    };
};
