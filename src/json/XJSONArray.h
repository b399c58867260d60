#pragma once

#include <cstdint>

#include "json/XJSONRef.h"
#include "json/XJSONValue.h"

class XJSONMutableArray;

// What every JSON array offers: the parser's immutable xjson_array and the hand-built
// XJSONMutableArray. Elements are a contiguous block of references.
class XJSONArray : public XJSONValue {
public:
    uint64_t count() const { return _count; }
    // Null when index is out of range.
    XJSONValue *objectAtIndex(uint64_t index) const {
        return index < _count ? _objects[index] : nullptr;
    }
    // Copies the (not retained) element references of [start, start + length) into buffer, clipped
    // to the array; returns how many it copied.
    uint64_t getObjects(XJSONValue **buffer, uint64_t start, uint64_t length) const;
    // Index-order enumeration.
    XJSONValue *const *begin() const { return _objects; }
    XJSONValue *const *end() const { return _objects + _count; }

    XJSONRef<XJSONMutableArray> mutableCopy() const;

protected:
    XJSONArray(XJSONZone *zone, XJSONValue **objects, uint64_t count)
        : XJSONValue(Kind::Array, zone), _objects(objects), _count(count) {}

    // Owned by the thread building a mutable array; immutable in every other array.
    XJSONValue **_objects;
    uint64_t _count;
};
