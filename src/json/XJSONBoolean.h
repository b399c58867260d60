/*
 * A JSON boolean. The private constructor leaves from() as the only maker, so just its two
 * shared-constant instances exist, and neither lives in a zone.
 */
#pragma once

#include "json/XJSONRef.h"
#include "json/XJSONValue.h"

// The two shared boolean constants.
class XJSONBoolean final : public XJSONValue {
public:
    static XJSONRef<XJSONBoolean> from(bool value);

    bool value() const { return value_; }

private:
    explicit XJSONBoolean(bool value)
        : XJSONValue(Kind::Boolean, SharedConstant{}), value_(value) {}

    const bool value_;
};
