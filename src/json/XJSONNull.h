/*
 * JSON null: a single shared constant that lives in no zone and is reachable only through
 * shared().
 */
#pragma once

#include "json/XJSONRef.h"
#include "json/XJSONValue.h"

// The shared null constant.
class XJSONNull final : public XJSONValue {
public:
    static XJSONRef<XJSONNull> shared();

private:
    XJSONNull() : XJSONValue(Kind::Null, SharedConstant{}) {}
};
