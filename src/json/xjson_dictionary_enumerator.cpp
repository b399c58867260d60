/*
 * Walks a dictionary's slots through a shared cursor; allObjects drains whatever nextObject has
 * not yet returned.
 */
#include "json/xjson_dictionary_enumerator.h"

#include "json/XJSONString.h"

XJSONString *xjson_dictionary_enumerator::nextObject() {
    // The cursor advances past each visited slot, the returned one included, so the next call
    // resumes after it, and at the end every call returns null.
    while (_nextObject < _dictionary->_capacity) {
        XJSONString *key = _dictionary->_entries[_nextObject++].key;
        if (key) {
            return key;
        }
    }
    return nullptr;
}

XJSONRef<XJSONMutableArray> xjson_dictionary_enumerator::allObjects() {
    XJSONRef<XJSONMutableArray> keys = XJSONMutableArray::make();
    while (XJSONString *key = nextObject()) {
        // Each key is retained for the array.
        keys->addObject(XJSONRef<XJSONValue>::retain(key));
    }
    return keys;
}
