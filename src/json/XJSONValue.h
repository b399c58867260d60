#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "json/XJSONZone.h"

class XJSONArray;
class XJSONBoolean;
class XJSONDictionary;
class XJSONNumber;
class XJSONString;

// A JSON value: string, integer, real, boolean, null, array or dictionary.
//
// Reference counted, and the counts are atomic because documents are handed from the thread that
// parsed them to others. A parsed value counts on its document's zone (see XJSONZone); a value
// made by hand has a count of its own; the boolean, null and empty-string constants are shared and
// never freed. Every kind except the mutable collections is immutable after creation, so any
// thread may read it; a mutable collection belongs to the thread building it.
class XJSONValue {
public:
    enum class Kind : uint8_t { String, Integer, Real, Boolean, Null, Array, Dictionary };

    XJSONValue(const XJSONValue &) = delete;
    XJSONValue &operator=(const XJSONValue &) = delete;

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }

    // The value as its own kind, or null when it is of another kind.
    XJSONString *asString() const;
    XJSONNumber *asNumber() const;  // integer or real
    XJSONBoolean *asBoolean() const;
    XJSONArray *asArray() const;
    XJSONDictionary *asDictionary() const;

    void retain() const {
        if (lifetime_ == Lifetime::Counted) {
            std::atomic_ref<int32_t>(refCount_).fetch_add(1, std::memory_order_relaxed);
        } else if (lifetime_ == Lifetime::Zoned) {
            zone_->retain();
        }
    }
    void release() const {
        if (lifetime_ == Lifetime::Counted) {
            if (std::atomic_ref<int32_t>(refCount_).fetch_sub(1, std::memory_order_acq_rel) == 1) {
                delete this;
            }
        } else if (lifetime_ == Lifetime::Zoned) {
            zone_->release();
        }
    }

    // Deep comparison: the same kind and content; dictionaries compare as sets of pairs, whatever
    // their order.
    bool isEqual(const XJSONValue &other) const;

    // Values made by hand live in blocks from xMalloc, some with their payload right behind them.
    static void *operator new(size_t size);
    static void operator delete(void *block);

protected:
    struct SharedConstant {};

    // A zone makes a parsed value; without one the value is counted on its own.
    XJSONValue(Kind kind, XJSONZone *zone)
        : kind_(kind), lifetime_(zone ? Lifetime::Zoned : Lifetime::Counted) {
        if (zone) {
            zone_ = zone;
        } else {
            refCount_ = 1;
        }
    }
    XJSONValue(Kind kind, SharedConstant)
        : refCount_(0), kind_(kind), lifetime_(Lifetime::Shared) {}
    virtual ~XJSONValue() = default;

    // Memory for a value and its payload: from the zone, or from xMalloc for a counted value.
    static void *allocate(XJSONZone *zone, size_t size);

private:
    enum class Lifetime : uint8_t { Counted, Zoned, Shared };

    union {
        mutable int32_t refCount_;  // Counted; only touched through std::atomic_ref
        XJSONZone *zone_;           // Zoned
    };
    const Kind kind_;
    const Lifetime lifetime_;
};
