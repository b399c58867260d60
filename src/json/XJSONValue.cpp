/*
 * Allocation, kind-checked downcasts and deep equality for JSON values. A value made by hand gets
 * its block from xMalloc and returns it with free, while allocate takes memory from a zone when
 * one is given. Each as* accessor reads only the kind tag before a static downcast, so the tag
 * must match the real subclass. isEqual first checks that both kinds agree, then uses those
 * accessors, recursing through arrays and dictionaries.
 */
#include "json/XJSONValue.h"

#include <cstdlib>
#include <vector>

#include "foundation/XMemory.h"
#include "json/XJSONArray.h"
#include "json/XJSONBoolean.h"
#include "json/XJSONDictionary.h"
#include "json/XJSONNumber.h"
#include "json/XJSONString.h"

// Paired with operator delete's free, so a hand-made value's block must come from xMalloc.
void *XJSONValue::operator new(size_t size) {
    return xMalloc(size);
}

void XJSONValue::operator delete(void *block) {
    free(block);
}

// A parsed value takes its memory from the zone and is never freed on its own; only a null zone
// falls back to xMalloc.
void *XJSONValue::allocate(XJSONZone *zone, size_t size) {
    return zone ? zone->allocate(size) : xMalloc(size);
}

// The const_cast lets a const value hand out a mutable pointer to itself, and the downcast checks
// nothing beyond the tag.
XJSONString *XJSONValue::asString() const {
    return kind_ == Kind::String ? static_cast<XJSONString *>(const_cast<XJSONValue *>(this))
                                 : nullptr;
}

// Integer and Real are both held by XJSONNumber, so either tag passes.
XJSONNumber *XJSONValue::asNumber() const {
    return kind_ == Kind::Integer || kind_ == Kind::Real
               ? static_cast<XJSONNumber *>(const_cast<XJSONValue *>(this))
               : nullptr;
}

XJSONBoolean *XJSONValue::asBoolean() const {
    return kind_ == Kind::Boolean ? static_cast<XJSONBoolean *>(const_cast<XJSONValue *>(this))
                                  : nullptr;
}

XJSONArray *XJSONValue::asArray() const {
    return kind_ == Kind::Array ? static_cast<XJSONArray *>(const_cast<XJSONValue *>(this))
                                : nullptr;
}

XJSONDictionary *XJSONValue::asDictionary() const {
    return kind_ == Kind::Dictionary
               ? static_cast<XJSONDictionary *>(const_cast<XJSONValue *>(this))
               : nullptr;
}

bool XJSONValue::isEqual(const XJSONValue &other) const {
    // Comparing a value with itself returns at once, without walking its contents.
    if (this == &other) {
        return true;
    }
    // Integer and Real are separate kinds, so an integer 1 and a real 1.0 compare unequal here.
    if (kind_ != other.kind_) {
        return false;
    }
    switch (kind_) {
        case Kind::String:
            return asString()->view() == other.asString()->view();
        case Kind::Integer:
            return asNumber()->integerValue() == other.asNumber()->integerValue();
        case Kind::Real:
            return asNumber()->realValue() == other.asNumber()->realValue();
        case Kind::Boolean:
            return asBoolean()->value() == other.asBoolean()->value();
        case Kind::Null:
            return true;
        case Kind::Array: {
            const XJSONArray *a = asArray();
            const XJSONArray *b = other.asArray();
            // Matching counts keep the index loop below within b's elements.
            if (a->count() != b->count()) {
                return false;
            }
            for (uint64_t i = 0; i < a->count(); ++i) {
                if (!a->objectAtIndex(i)->isEqual(*b->objectAtIndex(i))) {
                    return false;
                }
            }
            return true;
        }
        case Kind::Dictionary: {
            const XJSONDictionary *a = asDictionary();
            const XJSONDictionary *b = other.asDictionary();
            if (a->count() != b->count()) {
                return false;
            }
            // The vectors are sized to the count that getObjects fills. With equal counts, finding
            // each key of a in b with an equal value is enough, so {x:1,y:2} equals {y:2,x:1}
            // whatever order the slots hold.
            std::vector<XJSONValue *> objects(a->count());
            std::vector<XJSONString *> keys(a->count());
            a->getObjects(objects.data(), keys.data());
            for (size_t i = 0; i < keys.size(); ++i) {
                // A key that b lacks gives null, which makes the result false.
                const XJSONValue *match = b->objectForKey(*keys[i]);
                if (!match || !objects[i]->isEqual(*match)) {
                    return false;
                }
            }
            return true;
        }
    }
    // Reached only by a kind value outside the enumerators.
    return false;
}
