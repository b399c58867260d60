#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/XString.h"
#include "json/XJSONValue.h"

class XJSONArray;
class XJSONDictionary;

// Writes arrays and dictionaries, parsed or built by hand, as compact JSON: no whitespace,
// reals with eight decimals, every character above 127 as a \u escape of its UTF-16 code units.
// All state lives in the call, so serializations may run on any threads at once.
class XJSONSerializer {
public:
    // Nothing for a root that is not an array or a dictionary, and for trees nested deeper than
    // the parser reads (which also stops a collection built to contain itself).
    static std::optional<XString> serialize(const XJSONValue &root);

private:
    XJSONSerializer() = default;
    XJSONSerializer(const XJSONSerializer &) = delete;
    XJSONSerializer &operator=(const XJSONSerializer &) = delete;
    ~XJSONSerializer();

    bool write(const XJSONValue &value, int depth);
    bool writeArray(const XJSONArray &array, int depth);
    bool writeDictionary(const XJSONDictionary &dictionary, int depth);
    void writeString(std::string_view utf8);
    void writeReal(double value);
    void append(std::string_view bytes);
    // Room for n more bytes; returns where they go.
    char *reserve(size_t n);

    char inPlace_[1024];
    char *data_ = inPlace_;
    size_t size_ = 0;
    size_t capacity_ = sizeof inPlace_;
};
