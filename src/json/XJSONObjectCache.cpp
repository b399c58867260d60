/*
 * Lets repeated tokens of one parse share an object through a table of 1024 slots. find() probes
 * four slots derived from the token's hash and compares kind, length and bytes. On a miss it picks
 * a slot, either an empty one or the first one whose age has fallen to zero, and saves the token,
 * so that the next remember() can store the object made for it. Hits raise a slot's age, and
 * probes that pass a slot lower it.
 */
#include "json/XJSONObjectCache.h"

#include <bit>
#include <cstring>

namespace {

static_assert(std::endian::native == std::endian::little, "the tail mask assumes little endian");

bool sameBytes(const char *a, const char *b, uint32_t length) {
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t x;
        uint64_t y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        if (x != y) {
            return false;
        }
    }
    if (i == length) {
        return true;
    }
    uint64_t x;
    uint64_t y;
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    // With little-endian loads the first tail bytes are the low bytes. For length 11: one full
    // word, then a 3-byte mask 0xFFFFFF over a load that reads 5 bytes past the token, which the
    // padding covers.
    uint64_t tail = (uint64_t{1} << ((length - i) * 8)) - 1;
    return ((x ^ y) & tail) == 0;
}

}  // namespace

uint32_t XJSONObjectCache::randomSlot() {
    // A shift-register step: shift right, and when the bit shifted out was 1, flip the tap bits.
    random_ = (random_ >> 1) ^ ((random_ & 1) ? 0x80200003u : 0u);
    return random_ % kSlots;
}

XJSONValue *XJSONObjectCache::find(TokenKind kind, const char *text, uint32_t length,
                                   uint64_t hash) {
    uint64_t kindValue = static_cast<uint64_t>(kind);
    chosen_ = nullptr;
    for (uint64_t i = 0; i < kProbes; ++i) {
        // Probe i lands at hash + i·(length + kind) + 3i, modulo 1024, so probe 0 is hash % 1024.
        uint32_t index = static_cast<uint32_t>((hash + i * (length + kindValue) + 3 * i) % kSlots);
        Slot &slot = slots_[index];
        // An empty slot ends the search and becomes the target. Occupancy bits are never cleared
        // during a parse, so the token cannot sit further along this sequence.
        if (!(occupied_[index / 64] >> (index % 64) & 1)) {
            chosen_ = &slot;
            break;
        }
        if (slot.hash == hash && slot.kind == kind && slot.length == length &&
            sameBytes(slot.text, text, length)) {
            if (ages_[index] < 255) {
                ++ages_[index];
            }
            return slot.object;
        }
        if (!chosen_) {
            // The first probed slot whose age is 0 becomes the one to replace. Until one is found,
            // each busy slot passed loses half its age, as do two random slots, so slots that stop
            // getting hits sink to 0.
            if (ages_[index] == 0) {
                chosen_ = &slot;
            } else {
                ages_[index] /= 2;
                ages_[randomSlot()] /= 2;
                ages_[randomSlot()] /= 2;
            }
        }
    }
    missed_ = {nullptr, text, hash, length, kind};
    return nullptr;
}

void XJSONObjectCache::remember(XJSONValue *object) {
    if (!chosen_) {
        return;  // every probed slot was still in use: this object goes uncached
    }
    size_t index = static_cast<size_t>(chosen_ - slots_);
    occupied_[index / 64] |= uint64_t{1} << (index % 64);
    *chosen_ = missed_;
    chosen_->object = object;
    chosen_ = nullptr;
}
