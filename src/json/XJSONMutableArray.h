#pragma once

#include <cstdint>

#include "json/XJSONArray.h"
#include "json/XJSONRef.h"

// An array built by hand (request bodies, preference values). Not thread-safe: it belongs to
// the thread building it until it is handed over.
class XJSONMutableArray final : public XJSONArray {
public:
    static XJSONRef<XJSONMutableArray> make();

    // A null reference adds JSON null.
    void addObject(XJSONRef<XJSONValue> object);
    // Makes room for n more elements.
    void reserve(uint64_t n);

private:
    XJSONMutableArray() : XJSONArray(nullptr, nullptr, 0) {}
    ~XJSONMutableArray() override;

    uint64_t _capacity = 0;  // owned by the building thread, like the elements, which it owns
};
