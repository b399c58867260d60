/*
 * Turns an array or dictionary tree into compact JSON text in one growing byte buffer. The buffer
 * starts as the 1024-byte array inside the serializer and moves to the heap once it is outgrown.
 * serialize checks the root, and write then dispatches on each value's kind. Arrays and
 * dictionaries recurse with the depth one higher. Strings are escaped a chunk at a time, and reals
 * are written with eight fixed decimals or as null. Any false from the recursion drops the whole
 * result, so a partly written buffer is never returned.
 */
#include "json/XJSONSerializer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/XMemory.h"
#include "json/XJSONArray.h"
#include "json/XJSONBoolean.h"
#include "json/XJSONDictionary.h"
#include "json/XJSONNumber.h"
#include "json/XJSONParser.h"
#include "json/XJSONString.h"

namespace {

// For each ASCII byte: 0 when written raw, otherwise the letter of its backslash escape ('u' for
// U+0000, which the parser would take for the end of the text).
constexpr std::array<char, 128> kEscapes = [] {
    // Value-initialised, so every entry not set below stays 0 and that byte is copied raw. '/' is
    // also escaped, as \/.
    std::array<char, 128> escapes{};
    escapes[0] = 'u';
    escapes['\b'] = 'b';
    escapes['\t'] = 't';
    escapes['\n'] = 'n';
    escapes['\f'] = 'f';
    escapes['\r'] = 'r';
    escapes['"'] = '"';
    escapes['\\'] = '\\';
    escapes['/'] = '/';
    return escapes;
}();

char *writeUnitEscape(char *out, uint32_t unit) {
    static const char kHex[] = "0123456789abcdef";
    out[0] = '\\';
    out[1] = 'u';
    out[2] = kHex[(unit >> 12) & 0xF];
    out[3] = kHex[(unit >> 8) & 0xF];
    out[4] = kHex[(unit >> 4) & 0xF];
    out[5] = kHex[unit & 0xF];
    return out + 6;
}

// Strings hold well-formed UTF-8, so a lead byte is always followed by its continuation bytes.
uint32_t decodeUTF8(const unsigned char *p, size_t *length) {
    // Only non-ASCII leads reach this point, so a lead below 0xE0 starts a two-byte form. For
    // example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    if (p[0] < 0xE0) {
        *length = 2;
        return (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    }
    if (p[0] < 0xF0) {
        *length = 3;
        return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    }
    *length = 4;
    return (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
}

// A bounded stretch of a long string is escaped at a time, so the space reserved for the worst
// case (six output bytes per input byte) stays small.
constexpr size_t kStringChunk = 4096;

}  // namespace

std::optional<XString> XJSONSerializer::serialize(const XJSONValue &root) {
    if (root.kind() != XJSONValue::Kind::Array && root.kind() != XJSONValue::Kind::Dictionary) {
        return std::nullopt;
    }
    XJSONSerializer serializer;
    // XString takes an int32_t length, so a larger result yields nothing rather than a truncated
    // length.
    if (!serializer.write(root, 1) || serializer.size_ > INT32_MAX) {
        return std::nullopt;
    }
    return XString(serializer.data_, static_cast<int32_t>(serializer.size_));
}

XJSONSerializer::~XJSONSerializer() {
    // inPlace_ is part of the object, so only a buffer that reserve moved to the heap is freed.
    if (data_ != inPlace_) {
        free(data_);
    }
}

char *XJSONSerializer::reserve(size_t n) {
    if (capacity_ - size_ < n) {
        size_t capacity = capacity_;
        // Doubles until n more bytes fit. For example, size 1000, capacity 1024 and n 100 give
        // 2048. The returned pointer stays valid only until the next reserve, and callers advance
        // size_ themselves.
        while (capacity - size_ < n) {
            capacity *= 2;
        }
        // realloc cannot take the in-object array, so the first growth copies its bytes into a
        // fresh block instead.
        if (data_ == inPlace_) {
            data_ = static_cast<char *>(xMalloc(capacity));
            memcpy(data_, inPlace_, size_);
        } else {
            data_ = static_cast<char *>(xRealloc(data_, capacity));
        }
        capacity_ = capacity;
    }
    return data_ + size_;
}

void XJSONSerializer::append(std::string_view bytes) {
    memcpy(reserve(bytes.size()), bytes.data(), bytes.size());
    size_ += bytes.size();
}

bool XJSONSerializer::write(const XJSONValue &value, int depth) {
    switch (value.kind()) {
        case XJSONValue::Kind::String:
            writeString(value.asString()->view());
            return true;
        case XJSONValue::Kind::Integer: {
            char *out = reserve(24);
            // size_ grows by exactly the number of characters to_chars wrote.
            size_ += static_cast<size_t>(
                std::to_chars(out, out + 24, value.asNumber()->integerValue()).ptr - out);
            return true;
        }
        case XJSONValue::Kind::Real:
            writeReal(value.asNumber()->realValue());
            return true;
        case XJSONValue::Kind::Boolean:
            append(value.asBoolean()->value() ? "true" : "false");
            return true;
        case XJSONValue::Kind::Null:
            append("null");
            return true;
        case XJSONValue::Kind::Array:
            // The root is written at depth 1, so an array at depth 513 fails. The false then
            // propagates up, and serialize returns nothing.
            return depth <= XJSONParser::kMaxDepth && writeArray(*value.asArray(), depth);
        case XJSONValue::Kind::Dictionary:
            return depth <= XJSONParser::kMaxDepth && writeDictionary(*value.asDictionary(), depth);
    }
    return false;
}

bool XJSONSerializer::writeArray(const XJSONArray &array, int depth) {
    append("[");
    bool first = true;
    for (const XJSONValue *element : array) {
        if (!first) {
            append(",");
        }
        first = false;
        if (!write(*element, depth + 1)) {
            return false;
        }
    }
    append("]");
    return true;
}

bool XJSONSerializer::writeDictionary(const XJSONDictionary &dictionary, int depth) {
    uint64_t count = dictionary.count();
    // Up to 16 pairs fit in stack arrays. Larger dictionaries use heap arrays, which unique_ptr
    // frees on every return. keys[i] is written together with objects[i].
    XJSONValue *objectsInPlace[16];
    XJSONString *keysInPlace[16];
    std::unique_ptr<XJSONValue *[]> objectsOnHeap;
    std::unique_ptr<XJSONString *[]> keysOnHeap;
    XJSONValue **objects = objectsInPlace;
    XJSONString **keys = keysInPlace;
    if (count > 16) {
        objectsOnHeap.reset(new XJSONValue *[count]);
        keysOnHeap.reset(new XJSONString *[count]);
        objects = objectsOnHeap.get();
        keys = keysOnHeap.get();
    }
    dictionary.getObjects(objects, keys);
    append("{");
    for (uint64_t i = 0; i < count; ++i) {
        if (i > 0) {
            append(",");
        }
        writeString(keys[i]->view());
        append(":");
        if (!write(*objects[i], depth + 1)) {
            return false;
        }
    }
    append("}");
    return true;
}

void XJSONSerializer::writeReal(double value) {
    // "%.8lf" of a value beyond the parser's number length (or inf and nan) is text this layer
    // cannot read back: one such value would make the whole document unreadable. Write null.
    char text[400];
    // A finite value whose fixed text fits kMaxNumberLength is written as is: 0.5 becomes
    // 0.50000000. 1e120 needs 121 digits plus nine more characters, 130 in all, so it becomes
    // null. text holds the longest fixed form of any finite double.
    if (std::isfinite(value)) {
        auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 8);
        size_t length = static_cast<size_t>(result.ptr - text);
        if (result.ec == std::errc() && length <= XJSONParser::kMaxNumberLength) {
            append({text, length});
            return;
        }
    }
    append("null");
}

void XJSONSerializer::writeString(std::string_view utf8) {
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    size_t size = utf8.size();
    append("\"");
    size_t i = 0;
    while (i < size) {
        // A character started before the chunk's end may run three bytes past it.
        size_t chunkEnd = size - i > kStringChunk ? i + kStringChunk : size;
        // Each input byte can become at most six output bytes, and a character starting just
        // before chunkEnd may take three more input bytes. A full chunk therefore reserves (4096 +
        // 3) * 6 = 24594 bytes.
        char *out = reserve((chunkEnd - i + 3) * 6);
        char *start = out;
        while (i < chunkEnd) {
            unsigned char c = p[i];
            if (c < 0x80) {
                char escape = kEscapes[c];
                if (!escape) {
                    *out++ = static_cast<char>(c);
                } else if (escape == 'u') {
                    out = writeUnitEscape(out, c);
                } else {
                    *out++ = '\\';
                    *out++ = escape;
                }
                ++i;
                continue;
            }
            size_t length;
            uint32_t codePoint = decodeUTF8(p + i, &length);
            i += length;
            // Code points above the BMP become a surrogate pair. For U+1F600, 0xF600 >> 10 = 0x3D
            // gives D83D and 0xF600 & 0x3FF = 0x200 gives DE00.
            if (codePoint >= 0x10000) {
                codePoint -= 0x10000;
                out = writeUnitEscape(out, 0xD800 + (codePoint >> 10));
                out = writeUnitEscape(out, 0xDC00 + (codePoint & 0x3FF));
            } else {
                out = writeUnitEscape(out, codePoint);
            }
        }
        // out only advanced within space that reserve provided, so size_ is updated once per
        // chunk.
        size_ += static_cast<size_t>(out - start);
    }
    append("\"");
}
