/*
 * Keeps the pairs in a vector in insertion order and finds them through index_, an open-addressed
 * table of positions with linear probing that is kept at most half full. setObject() replaces a
 * value in place or appends a new pair and indexes it. removeObject() erases a pair and rebuilds
 * the index. The dictionary holds one reference to each key and value, released on replacement,
 * removal and destruction.
 */
#include "json/XJSONMutableDictionary.h"

#include "json/XJSONNull.h"
#include "json/XJSONString.h"

XJSONRef<XJSONMutableDictionary> XJSONMutableDictionary::make() {
    return XJSONRef<XJSONMutableDictionary>::adopt(new XJSONMutableDictionary);
}

XJSONMutableDictionary::~XJSONMutableDictionary() {
    for (const xjson_hash_table_entry &entry : entries_) {
        entry.key->release();
        entry.object->release();
    }
}

void XJSONMutableDictionary::getObjects(XJSONValue **objects, XJSONString **keys) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (objects) {
            objects[i] = entries_[i].object;
        }
        if (keys) {
            keys[i] = entries_[i].key;
        }
    }
}

void XJSONMutableDictionary::setObject(std::string_view key, XJSONRef<XJSONValue> object) {
    setObject(XJSONString::make(key), std::move(object));
}

void XJSONMutableDictionary::setObject(XJSONRef<XJSONString> key, XJSONRef<XJSONValue> object) {
    if (!object) {
        object = XJSONNull::shared();
    }
    // The key is dereferenced here, so it must not be null. A found key keeps its position and
    // therefore its place in the enumeration; only the value reference is swapped.
    int64_t position = find(key->view(), key->hash());
    if (position >= 0) {
        entries_[position].object->release();
        entries_[position].object = object.take();
        return;
    }
    uint64_t hash = key->hash();
    entries_.push_back({hash, key.take(), object.take()});
    // Growth keeps the table at most half full. The first insert into an empty index (2 > 0)
    // builds 8 slots; a table of 8 takes up to 4 entries, and the 5th (10 > 8) rebuilds it to 16.
    if (entries_.size() * 2 > index_.size()) {
        rebuildIndex();
    } else {
        indexEntry(static_cast<uint32_t>(entries_.size() - 1));
    }
}

void XJSONMutableDictionary::removeObject(std::string_view key) {
    int64_t position = find(key, XJSONString::hashBytes(key));
    if (position < 0) {
        return;
    }
    entries_[position].key->release();
    entries_[position].object->release();
    // Erasing shifts every later position down by one, and clearing a single slot would cut probe
    // runs that pass through it, so the whole index is rebuilt.
    entries_.erase(entries_.begin() + position);
    rebuildIndex();
}

XJSONValue *XJSONMutableDictionary::lookup(std::string_view key, uint64_t hash) const {
    int64_t position = find(key, hash);
    return position >= 0 ? entries_[position].object : nullptr;
}

int64_t XJSONMutableDictionary::find(std::string_view key, uint64_t hash) const {
    if (index_.empty()) {
        return -1;
    }
    size_t mask = index_.size() - 1;
    // Probing starts at hash & mask and walks forward, wrapping, until a zero slot, which the
    // half-full rule guarantees exists. A stored value of n means entries_[n - 1].
    for (size_t slot = hash & mask; index_[slot]; slot = (slot + 1) & mask) {
        const xjson_hash_table_entry &entry = entries_[index_[slot] - 1];
        if (entry.hash == hash && entry.key->view() == key) {
            return index_[slot] - 1;
        }
    }
    return -1;
}

void XJSONMutableDictionary::indexEntry(uint32_t position) {
    size_t mask = index_.size() - 1;
    size_t slot = entries_[position].hash & mask;
    while (index_[slot]) {
        slot = (slot + 1) & mask;
    }
    // Position + 1 is stored so that 0 can mean an empty slot, even for position 0.
    index_[slot] = position + 1;
}

void XJSONMutableDictionary::rebuildIndex() {
    // At most half full, so every probe run ends at an empty slot.
    size_t size = 8;
    while (size < entries_.size() * 2) {
        size *= 2;
    }
    index_.assign(size, 0);
    for (size_t i = 0; i < entries_.size(); ++i) {
        indexEntry(static_cast<uint32_t>(i));
    }
}
