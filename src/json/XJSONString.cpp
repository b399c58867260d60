/*
 * Checks and repairs UTF-8 and builds the string objects. xjsonIsUTF8 skims ASCII and common forms
 * and falls back to xjsonMatchUTF8 for the rest. xjsonRepairedUTF8 uses the same match lengths to
 * swap each ill-formed part for U+FFFD. make picks between these two before create places the
 * bytes in one block right after the object. The hash is worked out lazily and shared by all
 * threads.
 */
#include "json/XJSONString.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "foundation/XMemory.h"

std::string xjsonRepairedUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 8);
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t i = 0;
    while (i < bytes.size()) {
        XJSONUTF8Match match = xjsonMatchUTF8(p + i, bytes.size() - i);
        // A byte that can never start a sequence reports length 0 but still advances one byte. E0
        // 80 gives {1, false} for E0 (80 is below A0), then {0, false} for 80, so it yields two
        // U+FFFD.
        size_t length = match.length > 0 ? static_cast<size_t>(match.length) : 1;
        if (match.complete) {
            out.append(bytes.data() + i, length);
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += length;
    }
    return out;
}

XJSONUTF8Match xjsonMatchUTF8(const unsigned char *p, size_t available) {
    unsigned char lead = p[0];
    if (lead < 0x80) {
        return {1, true};
    }
    int continuations;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        return {0, false};
    }
    for (int k = 1; k <= continuations; ++k) {
        // Running out of bytes counts as ill-formed. E2 82 at the end of the buffer gives {2,
        // false}, so both bytes become a single U+FFFD.
        if (static_cast<size_t>(k) >= available || p[k] < low || p[k] > high) {
            return {k, false};
        }
        // Only the second byte has a narrowed range; every later byte may be any continuation.
        low = 0x80;
        high = 0xBF;
    }
    return {continuations + 1, true};
}

bool xjsonIsUTF8(std::string_view bytes) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t size = bytes.size();
    size_t i = 0;
    while (i < size) {
        // ASCII runs are the common case: eight bytes at a time.
        while (i + 8 <= size) {
            uint64_t word;
            memcpy(&word, p + i, 8);
            // A set high bit in any of the eight bytes leaves the fast loop at that word.
            if (word & 0x8080808080808080ULL) {
                break;
            }
            i += 8;
        }
        if (i >= size) {
            break;
        }
        unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Two- and three-byte forms (CJK text) take the short way; the rest the careful one.
        if (lead >= 0xC2 && lead <= 0xDF && i + 1 < size && (p[i + 1] & 0xC0) == 0x80) {
            i += 2;
            continue;
        }
        // E0 and ED need a narrower second byte, so they are excluded here and go the careful way.
        if (lead >= 0xE1 && lead <= 0xEC && i + 2 < size && (p[i + 1] & 0xC0) == 0x80 &&
            (p[i + 2] & 0xC0) == 0x80) {
            i += 3;
            continue;
        }
        XJSONUTF8Match match = xjsonMatchUTF8(p + i, size - i);
        if (!match.complete) {
            return false;
        }
        i += static_cast<size_t>(match.length);
    }
    return true;
}

uint64_t XJSONString::hashBytes(std::string_view bytes) {
    uint64_t h = kHashSeed;
    for (char c : bytes) {
        h = hashStep(h, static_cast<uint8_t>(c));
    }
    return h;
}

XJSONString::XJSONString() : XJSONValue(Kind::String, SharedConstant{}), length_(0), hash_(0) {}

uint64_t XJSONString::hash() const {
    uint64_t hash = hash_.load(std::memory_order_relaxed);
    // 0 means not yet worked out, so the hash is computed from the bytes and stored.
    if (hash == 0) {
        hash = hashBytes(view());
        hash_.store(hash, std::memory_order_relaxed);
    }
    return hash;
}

XJSONString *XJSONString::create(XJSONZone *zone, std::string_view utf8, uint64_t hash) {
    if (utf8.empty()) {
        // Empty input allocates nothing and returns the shared empty string.
        return empty().take();
    }
    if (utf8.size() > INT32_MAX) {
        xAbortOutOfMemory();  // beyond what a string's 32-bit length can hold
    }
    // One block holds the object, the bytes and a terminating zero. The bytes start at string + 1,
    // where cString reads them.
    void *block = allocate(zone, sizeof(XJSONString) + utf8.size() + 1);
    auto *string = ::new (block) XJSONString(zone, static_cast<int32_t>(utf8.size()), hash);
    char *bytes = reinterpret_cast<char *>(string + 1);
    memcpy(bytes, utf8.data(), utf8.size());
    bytes[utf8.size()] = 0;
    return string;
}

XJSONRef<XJSONString> XJSONString::make(std::string_view utf8) {
    if (xjsonIsUTF8(utf8)) {
        return XJSONRef<XJSONString>::adopt(create(nullptr, utf8, 0));
    }
    // create trusts its input, so ill-formed bytes are repaired before they are copied.
    return XJSONRef<XJSONString>::adopt(create(nullptr, xjsonRepairedUTF8(utf8), 0));
}

XJSONRef<XJSONString> XJSONString::empty() {
    static XJSONString shared;
    return XJSONRef<XJSONString>::adopt(&shared);
}
