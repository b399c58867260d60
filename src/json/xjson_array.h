#pragma once

#include <cstdint>

#include "json/XJSONArray.h"
#include "json/XJSONRef.h"

// The parser's immutable array: the object and its element block in the document's zone. Only
// the parser makes them.
class xjson_array final : public XJSONArray {
public:
    // The same array: it never changes, so a copy may share it.
    XJSONRef<xjson_array> copy() const { return XJSONRef<xjson_array>::retain(self()); }

private:
    friend class XJSONParser;

    // The elements belong to the same zone.
    static xjson_array *make(XJSONZone &zone, XJSONValue *const *objects, uint64_t count);

    xjson_array(XJSONZone &zone, XJSONValue **objects, uint64_t count)
        : XJSONArray(&zone, objects, count) {}
    xjson_array *self() const { return const_cast<xjson_array *>(this); }
};
