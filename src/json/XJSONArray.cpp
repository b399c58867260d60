/*
 * Copies elements out of an array. getObjects() writes plain pointers into a caller's buffer, and
 * mutableCopy() fills a new XJSONMutableArray, giving it a new reference to each element.
 */
#include "json/XJSONArray.h"

#include "json/XJSONMutableArray.h"

uint64_t XJSONArray::getObjects(XJSONValue **buffer, uint64_t start, uint64_t length) const {
    if (start >= _count) {
        return 0;
    }
    // Clipped to what remains: with count 5, start 3 and length 10, two references are copied.
    uint64_t copied = length < _count - start ? length : _count - start;
    for (uint64_t i = 0; i < copied; ++i) {
        buffer[i] = _objects[start + i];
    }
    return copied;
}

XJSONRef<XJSONMutableArray> XJSONArray::mutableCopy() const {
    XJSONRef<XJSONMutableArray> copy = XJSONMutableArray::make();
    copy->reserve(_count);
    for (XJSONValue *object : *this) {
        copy->addObject(XJSONRef<XJSONValue>::retain(object));
    }
    return copy;
}
