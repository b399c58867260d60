#pragma once

#include <cstdint>

class XJSONValue;

// Lets identical string and number tokens of one document share one object (the same field
// names in every element of a list). One cache per parse, on the parsing thread; the token texts
// it keeps point into that parse's buffer, and the objects live in that parse's zone, which owns
// them, so the cache keeps no references of its own.
class XJSONObjectCache {
public:
    enum class TokenKind : uint8_t { String = 0, Number = 1 };

    static constexpr uint64_t kNumberHashSeed = 1402737926;

    XJSONObjectCache() = default;
    XJSONObjectCache(const XJSONObjectCache &) = delete;
    XJSONObjectCache &operator=(const XJSONObjectCache &) = delete;

    // The object made earlier for the same token, or null; then the caller makes the object and
    // hands it to remember(). Token texts must be followed by at least seven readable bytes (the
    // parse buffer's padding): they are compared a word at a time.
    XJSONValue *find(TokenKind kind, const char *text, uint32_t length, uint64_t hash);
    // Stores the object made for the token of the last missed find(), when that find() chose a
    // slot for it.
    void remember(XJSONValue *object);

private:
    static constexpr uint32_t kSlots = 1024;
    static constexpr int kProbes = 4;

    struct Slot {
        XJSONValue *object;
        const char *text;  // the token's raw bytes in the parse buffer
        uint64_t hash;     // token hash
        uint32_t length;
        TokenKind kind;
    };

    // Two halvings of pseudo-randomly chosen ages spread the ageing over the whole table.
    uint32_t randomSlot();

    // Slots are written before they are read: the occupancy bits say which hold an object, so a
    // parse of a short reply does not clear the whole table first.
    Slot slots_[kSlots];
    uint64_t occupied_[kSlots / 64] = {};
    uint8_t ages_[kSlots] = {};
    uint32_t random_ = 1;
    Slot *chosen_ = nullptr;  // where remember() stores
    Slot missed_ = {};        // the token of the last missed find()
};
