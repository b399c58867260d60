#pragma once

#include <cstdint>
#include <string_view>

#include "json/XJSONRef.h"
#include "json/XJSONString.h"
#include "json/XJSONValue.h"

class XJSONMutableDictionary;

// What every JSON dictionary offers: the parser's immutable xjson_dictionary and the hand-built
// XJSONMutableDictionary. Keys are strings; each dictionary has its own enumeration order.
class XJSONDictionary : public XJSONValue {
public:
    virtual uint64_t count() const = 0;
    // Null when the key is absent.
    XJSONValue *objectForKey(std::string_view key) const {
        return lookup(key, XJSONString::hashBytes(key));
    }
    XJSONValue *objectForKey(const XJSONString &key) const {
        return lookup(key.view(), key.hash());
    }
    // Fills either or both buffers, each of count() entries, in enumeration order. The references
    // are not retained.
    virtual void getObjects(XJSONValue **objects, XJSONString **keys) const = 0;

    XJSONRef<XJSONMutableDictionary> mutableCopy() const;

protected:
    explicit XJSONDictionary(XJSONZone *zone) : XJSONValue(Kind::Dictionary, zone) {}

    virtual XJSONValue *lookup(std::string_view key, uint64_t hash) const = 0;
};
