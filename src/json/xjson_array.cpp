#include "json/xjson_array.h"

#include <cstring>
#include <new>

// Places the array object and its element pointers in one zone block. The pointers are copied
// without retaining, since values in one zone refer to each other without counting.
xjson_array *xjson_array::make(XJSONZone &zone, XJSONValue *const *objects, uint64_t count) {
    char *block =
        static_cast<char *>(allocate(&zone, sizeof(xjson_array) + count * sizeof(XJSONValue *)));
    auto **elements = reinterpret_cast<XJSONValue **>(block + sizeof(xjson_array));
    // A zero count skips memcpy, so objects is never read for an empty array.
    if (count) {
        memcpy(static_cast<void *>(elements), objects, count * sizeof(XJSONValue *));
    }
    return ::new (block) xjson_array(zone, elements, count);
}
