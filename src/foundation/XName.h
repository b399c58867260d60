#pragma once

#include <cstdint>

#include "foundation/XArena.h"
#include "foundation/XMutex.h"
#include "foundation/XSpinLock.h"

class XPageSource;

// The hash of the name pool: 32 bits, stable across runs and machines.
uint32_t xNameHash(const char *text, uint32_t length);

// One interned text. Entries live in their pool's arena until the pool is cleared or destroyed.
struct XNameEntry {
    uint32_t hash;
    XNameEntry *next;  // next entry of the same bucket
    char text[];       // zero-terminated, at offset 16
};

// An interned, immutable name: names of one pool are equal exactly when their texts are, so
// they compare by pointer.
class XName {
public:
    XName() = default;
    explicit XName(const XNameEntry *entry) : entry_(entry) {}

    bool isNull() const { return entry_ == nullptr; }
    const char *cString() const { return entry_ ? entry_->text : ""; }
    uint32_t hash() const { return entry_ ? entry_->hash : 0; }
    friend bool operator==(XName a, XName b) { return a.entry_ == b.entry_; }

private:
    const XNameEntry *entry_ = nullptr;
};

// Keeps one copy of each distinct text. Thread-safe: one thread changes the pool at a time, and
// lookups never wait for it to get memory.
class XNamePool {
public:
    struct Interned {
        XName name;
        bool isNew;
    };

    explicit XNamePool(XPageSource &pages);
    ~XNamePool();
    XNamePool(const XNamePool &) = delete;
    XNamePool &operator=(const XNamePool &) = delete;

    Interned intern(const char *text, uint32_t length);
    Interned intern(const char *text);
    // Never inserts; a null name when absent.
    XName find(const char *text, uint32_t length);
    XName find(const char *text);
    // Invalidates every name handed out so far.
    void clear();

    uint32_t count();
    uint32_t bucketCount();

private:
    XNameEntry *lookup(const char *text, uint32_t length, uint32_t hash) const;
    // With writerLock_ held and lock_ not.
    void grow();

    // Serialises the writers (intern, clear); held across page requests, which may map memory.
    XMutex writerLock_;
    // Held only for a few instructions, never across a page request. Writers change the members
    // below under both locks, so a writer reads them under writerLock_ alone; readers take lock_.
    XSpinLock lock_;
    XNameEntry **buckets_ = nullptr;  // and the bucket chains
    uint32_t bucketCount_ = 0;        // a power of two
    uint32_t mask_ = 0;
    uint32_t count_ = 0;
    XPageSource &pages_;
    XArena arena_;  // guarded by writerLock_
};
