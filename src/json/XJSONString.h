#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/XString.h"
#include "json/XJSONRef.h"
#include "json/XJSONValue.h"

// An immutable JSON string. It always holds well-formed UTF-8: bytes that do not form UTF-8 are
// replaced by U+FFFD when the string is made, so the serializer can always write UTF-16 escapes.
// The bytes sit right behind the object, with a terminating zero.
class XJSONString final : public XJSONValue {
public:
    static XJSONRef<XJSONString> make(std::string_view utf8);
    static XJSONRef<XJSONString> make(const XString &utf8) { return make(utf8.view()); }
    static XJSONRef<XJSONString> make(const char *utf8) { return make(std::string_view(utf8)); }
    // The shared empty string.
    static XJSONRef<XJSONString> empty();

    int32_t length() const { return length_; }
    std::string_view view() const { return {cString(), static_cast<size_t>(length_)}; }
    // Zero-terminated; a string holding U+0000 ends early here, view() has all of it.
    const char *cString() const { return length_ ? reinterpret_cast<const char *>(this + 1) : ""; }
    XString string() const { return XString(cString(), length_); }
    // The dictionaries' key hash: hashBytes of the string's bytes, worked out on first use.
    uint64_t hash() const;

    // One step of the hash that strings and the parser's object cache share.
    static uint64_t hashStep(uint64_t h, uint8_t byte) { return (h >> 19) ^ (h * 33 + byte - 29); }
    static constexpr uint64_t kHashSeed = 1402737925;
    static uint64_t hashBytes(std::string_view bytes);

private:
    friend class XJSONParser;

    // Bytes already known to be well-formed UTF-8, in the zone or counted on their own; a hash
    // of 0 means not known yet.
    static XJSONString *create(XJSONZone *zone, std::string_view utf8, uint64_t hash);

    XJSONString(XJSONZone *zone, int32_t length, uint64_t hash)
        : XJSONValue(Kind::String, zone), length_(length), hash_(hash) {}
    XJSONString();

    const int32_t length_;
    // Any thread may be first to work it out: they all store the same value.
    mutable std::atomic<uint64_t> hash_;
};

// The bytes with each maximal ill-formed part replaced by one U+FFFD, as Unicode recommends.
std::string xjsonRepairedUTF8(std::string_view bytes);
// Well-formed UTF-8 as Unicode defines it: no overlong forms, surrogates or code points above
// U+10FFFF.
bool xjsonIsUTF8(std::string_view bytes);
// How the bytes at the start of a buffer match the well-formed pattern: `length` bytes follow it
// (0 for a byte that can never start a sequence) and `complete` says whether they form a whole
// character.
struct XJSONUTF8Match {
    int length;
    bool complete;
};
XJSONUTF8Match xjsonMatchUTF8(const unsigned char *bytes, size_t available);
