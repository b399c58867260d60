#pragma once

#include <cstdint>
#include <string_view>

#include "json/XJSONDictionary.h"
#include "json/XJSONRef.h"

class XJSONString;
class xjson_dictionary_enumerator;

// A key and its value, owned by the dictionary holding them (the document, for a parsed one).
struct xjson_hash_table_entry {
    uint64_t hash;     // the key's hash
    XJSONString *key;  // null in an empty slot
    XJSONValue *object;
};

// The parser's immutable dictionary: an open-addressing hash table with linear probing whose
// capacity comes from a fixed table of sizes. The object and its slots live in the document's
// zone; only the parser makes them. Enumeration follows slot order.
class xjson_dictionary final : public XJSONDictionary {
public:
    uint64_t count() const override { return _count; }
    uint64_t capacity() const { return _capacity; }
    void getObjects(XJSONValue **objects, XJSONString **keys) const override;
    xjson_dictionary_enumerator keyEnumerator() const;
    // The same dictionary: it never changes, so a copy may share it.
    XJSONRef<xjson_dictionary> copy() const { return XJSONRef<xjson_dictionary>::retain(self()); }

    // The slot count for a number of pairs: the smallest table size of at least pairs × 1.33.
    // False when no table size is large enough.
    static bool capacityForPairs(uint64_t pairs, uint64_t *capacity) {
        size_t index;
        return capacityIndexForPairs(pairs, &index) && (*capacity = capacityAt(index), true);
    }

private:
    friend class XJSONParser;
    friend class xjson_dictionary_enumerator;

    static bool capacityIndexForPairs(uint64_t pairs, size_t *index);
    static uint64_t capacityAt(size_t index);

    // Inserts the pairs, which belong to the same zone, in order, so a later pair replaces an
    // earlier one with the same key. Null when there are too many for the capacity table.
    static xjson_dictionary *make(XJSONZone &zone, const xjson_hash_table_entry *pairs, uint64_t n);

    xjson_dictionary(XJSONZone &zone, xjson_hash_table_entry *entries, uint8_t capacityIndex,
                     uint64_t capacity)
        : XJSONDictionary(&zone),
          capacityIndex_(capacityIndex),
          _entries(entries),
          _count(0),
          _capacity(capacity) {}

    XJSONValue *lookup(std::string_view key, uint64_t hash) const override;
    void insert(xjson_hash_table_entry pair);
    // Empties a slot and re-inserts the run of entries behind it so every probe chain stays
    // unbroken.
    void removeAt(uint64_t slot);
    void placeAtFirstFree(xjson_hash_table_entry entry);
    // hash mod _capacity, through the capacity table's constant divisors.
    uint64_t homeSlot(uint64_t hash) const;
    uint64_t nextSlot(uint64_t slot) const { return slot + 1 == _capacity ? 0 : slot + 1; }
    xjson_dictionary *self() const { return const_cast<xjson_dictionary *>(this); }

    // Immutable once make() returns.
    const uint8_t capacityIndex_;  // of _capacity in the capacity table
    xjson_hash_table_entry *const _entries;
    uint64_t _count;
    const uint64_t _capacity;
};
