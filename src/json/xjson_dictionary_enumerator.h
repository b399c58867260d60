#pragma once

#include <cstdint>

#include "json/XJSONMutableArray.h"
#include "json/XJSONRef.h"
#include "json/xjson_dictionary.h"

// Walks the keys of an xjson_dictionary in slot order, keeping the dictionary alive meanwhile.
class xjson_dictionary_enumerator {
public:
    explicit xjson_dictionary_enumerator(XJSONRef<xjson_dictionary> dictionary)
        : _dictionary(std::move(dictionary)) {}

    // The key of the next occupied slot, or null at the end. The dictionary owns it.
    XJSONString *nextObject();
    // Every key not yet returned, in slot order; the enumerator is at the end afterwards.
    XJSONRef<XJSONMutableArray> allObjects();

private:
    XJSONRef<xjson_dictionary> _dictionary;
    uint64_t _nextObject = 0;  // index of the next slot to visit
};
