/*
 * Copies a dictionary into a new mutable one. Both buffers are filled in the source's enumeration
 * order, and each pair is then set with a new reference to its key and its value.
 */
#include "json/XJSONDictionary.h"

#include <vector>

#include "json/XJSONMutableDictionary.h"

XJSONRef<XJSONMutableDictionary> XJSONDictionary::mutableCopy() const {
    std::vector<XJSONValue *> objects(count());
    std::vector<XJSONString *> keys(count());
    getObjects(objects.data(), keys.data());
    XJSONRef<XJSONMutableDictionary> copy = XJSONMutableDictionary::make();
    for (size_t i = 0; i < keys.size(); ++i) {
        copy->setObject(XJSONRef<XJSONString>::retain(keys[i]),
                        XJSONRef<XJSONValue>::retain(objects[i]));
    }
    return copy;
}
