/*
 * A growable block of owned element references. reserve() doubles the block, starting from eight
 * slots, addObject() stores the reference it is given, and the destructor releases each element
 * before it frees the block.
 */
#include "json/XJSONMutableArray.h"

#include <cstdlib>

#include "foundation/XMemory.h"
#include "json/XJSONNull.h"

XJSONRef<XJSONMutableArray> XJSONMutableArray::make() {
    return XJSONRef<XJSONMutableArray>::adopt(new XJSONMutableArray);
}

XJSONMutableArray::~XJSONMutableArray() {
    for (uint64_t i = 0; i < _count; ++i) {
        _objects[i]->release();
    }
    free(_objects);
}

void XJSONMutableArray::reserve(uint64_t n) {
    if (_capacity - _count >= n) {
        return;
    }
    // Example: an empty array asked for one slot gets 8; with all 8 used, the next reserve(1)
    // gives 16.
    uint64_t capacity = _capacity ? _capacity : 8;
    while (capacity - _count < n) {
        capacity *= 2;
    }
    _objects = static_cast<XJSONValue **>(xRealloc(_objects, capacity * sizeof(XJSONValue *)));
    _capacity = capacity;
}

void XJSONMutableArray::addObject(XJSONRef<XJSONValue> object) {
    if (!object) {
        object = XJSONNull::shared();  // a missing value is written as JSON null
    }
    reserve(1);
    // take() moves the caller's reference into the block, so the array owns it until the
    // destructor.
    _objects[_count++] = object.take();
}
