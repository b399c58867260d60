#include "json/xjson_dictionary.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "json/XJSONString.h"
#include "json/xjson_dictionary_enumerator.h"

namespace {

constexpr uint64_t kCapacities[] = {
    0,        3,        7,        13,       23,        41,        71,        127,
    191,      251,      383,      631,      1087,      1723,      2803,      4523,
    7351,     11959,    19447,    31231,    50683,     81919,     132607,    214519,
    346607,   561109,   907759,   1468927,  2376191,   3845119,   6221311,   10066421,
    16287743, 26354171, 42641881, 68996069, 111638519, 180634607, 292272623, 472907251};

constexpr size_t kCapacityCount = sizeof kCapacities / sizeof kCapacities[0];

// The load factor 1.33 is held in single precision, so it is exactly 1.3300000429153442, which is
// 11156849 / 2^23: the floor of pairs × factor is an exact integer product and shift.
constexpr uint64_t kLoadFactorNumerator = 11156849;
constexpr int kLoadFactorShift = 23;
static_assert(static_cast<double>(1.33f) == static_cast<double>(kLoadFactorNumerator) / (1 << 23));

// hash mod each table size with the divisor known at compile time: a multiplication instead of
// a division for every insertion and lookup.
using Reducer = uint64_t (*)(uint64_t);

template <size_t... I>
constexpr std::array<Reducer, sizeof...(I)> makeReducers(std::index_sequence<I...>) {
    return {[](uint64_t hash) -> uint64_t {
        if constexpr (kCapacities[I] == 0) {
            return hash * 0;  // an empty table is never probed
        } else {
            return hash % kCapacities[I];
        }
    }...};
}

constexpr std::array<Reducer, kCapacityCount> kReducers =
    makeReducers(std::make_index_sequence<kCapacityCount>());

bool sameKey(const XJSONString *a, const XJSONString *b) {
    return a == b || a->view() == b->view();
}

}  // namespace

bool xjson_dictionary::capacityIndexForPairs(uint64_t pairs, size_t *index) {
    // Beyond this the product overflows; such counts are far beyond the table anyway.
    if (pairs > UINT64_MAX / kLoadFactorNumerator) {
        return false;
    }
    uint64_t wanted = pairs * kLoadFactorNumerator >> kLoadFactorShift;
    const uint64_t *found = std::lower_bound(kCapacities, kCapacities + kCapacityCount, wanted);
    if (found == kCapacities + kCapacityCount) {
        return false;
    }
    *index = static_cast<size_t>(found - kCapacities);
    return true;
}

uint64_t xjson_dictionary::capacityAt(size_t index) {
    return kCapacities[index];
}

uint64_t xjson_dictionary::homeSlot(uint64_t hash) const {
    return kReducers[capacityIndex_](hash);
}

xjson_dictionary *xjson_dictionary::make(XJSONZone &zone, const xjson_hash_table_entry *pairs,
                                         uint64_t n) {
    size_t capacityIndex;
    if (!capacityIndexForPairs(n, &capacityIndex)) {
        return nullptr;
    }
    uint64_t capacity = kCapacities[capacityIndex];
    size_t slotBytes = capacity * sizeof(xjson_hash_table_entry);
    char *block = static_cast<char *>(allocate(&zone, sizeof(xjson_dictionary) + slotBytes));
    auto *entries = reinterpret_cast<xjson_hash_table_entry *>(block + sizeof(xjson_dictionary));
    memset(static_cast<void *>(entries), 0, slotBytes);
    auto *dictionary = ::new (block)
        xjson_dictionary(zone, entries, static_cast<uint8_t>(capacityIndex), capacity);
    for (uint64_t i = 0; i < n; ++i) {
        dictionary->insert(pairs[i]);
    }
    return dictionary;
}

void xjson_dictionary::insert(xjson_hash_table_entry pair) {
    uint64_t slot = homeSlot(pair.hash);
    for (uint64_t probes = 0; probes < _capacity;) {
        xjson_hash_table_entry &entry = _entries[slot];
        if (!entry.key) {
            entry = pair;
            ++_count;
            return;
        }
        if (entry.hash == pair.hash && sameKey(entry.key, pair.key)) {
            // The later pair wins (the earlier one stays in the zone until the document goes).
            // The emptied slot is probed again: an entry of the run behind it may have moved in.
            removeAt(slot);
            continue;
        }
        ++probes;
        slot = nextSlot(slot);
    }
    // Every slot taken: only possible with more pairs than slots, which the capacity table rules
    // out. The pair is dropped.
}

void xjson_dictionary::removeAt(uint64_t slot) {
    _entries[slot] = {};
    --_count;
    for (uint64_t next = nextSlot(slot); next != slot && _entries[next].key;
         next = nextSlot(next)) {
        xjson_hash_table_entry entry = _entries[next];
        _entries[next] = {};
        --_count;
        placeAtFirstFree(entry);
    }
}

void xjson_dictionary::placeAtFirstFree(xjson_hash_table_entry entry) {
    uint64_t slot = homeSlot(entry.hash);
    while (_entries[slot].key) {
        slot = nextSlot(slot);
    }
    _entries[slot] = entry;
    ++_count;
}

XJSONValue *xjson_dictionary::lookup(std::string_view key, uint64_t hash) const {
    if (_capacity == 0) {
        return nullptr;
    }
    uint64_t slot = homeSlot(hash);
    for (uint64_t probes = 0; probes < _capacity; ++probes) {
        const xjson_hash_table_entry &entry = _entries[slot];
        if (!entry.key) {
            return nullptr;
        }
        if (entry.hash == hash && entry.key->view() == key) {
            return entry.object;
        }
        slot = nextSlot(slot);
    }
    return nullptr;
}

void xjson_dictionary::getObjects(XJSONValue **objects, XJSONString **keys) const {
    uint64_t filled = 0;
    for (uint64_t i = 0; i < _capacity; ++i) {
        if (_entries[i].key) {
            if (objects) {
                objects[filled] = _entries[i].object;
            }
            if (keys) {
                keys[filled] = _entries[i].key;
            }
            ++filled;
        }
    }
}

xjson_dictionary_enumerator xjson_dictionary::keyEnumerator() const {
    return xjson_dictionary_enumerator(copy());
}
