/*
 * Interns texts in a chained hash table. The bucket array comes from an XPageSource and the
 * entries come from an arena. intern hashes with no lock held. Under writerLock_ it looks the text
 * up, builds any new entry, links that entry under lock_ and grows the table once the entry count
 * reaches the bucket count. Pages and arena memory are taken before lock_ is acquired and given
 * back after it is released, so readers in find only spin while links are rewritten. clear empties
 * the chains and the arena but keeps the bucket array.
 */
#include "foundation/XName.h"

#include <cstddef>
#include <cstring>

#include "foundation/XPageSource.h"

static_assert(offsetof(XNameEntry, text) == 16);

// Whole 4-byte groups are read as little-endian words, so the result does not depend on the host's
// byte order. The last one to three bytes are mixed one at a time and sign-extended, so a byte
// 0xE9 adds 0xFFFFFFE9. The 64-bit product is folded by adding its two halves.
uint32_t xNameHash(const char *text, uint32_t length) {
    uint32_t h = 0xB1635D64u;
    uint32_t i = 0;
    for (; i + 4 <= length; i += 4) {
        const auto *b = reinterpret_cast<const unsigned char *>(text + i);
        h += uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
        const uint32_t t = h * 1025;
        h = t ^ (t >> 6);
    }
    for (; i < length; ++i) {
        const uint32_t t = (h + static_cast<uint32_t>(static_cast<int8_t>(text[i]))) * 1025;
        h = t ^ (t >> 6);
    }
    const uint32_t t = h * 9;
    h = (t ^ (t >> 11)) * 32769;
    const uint64_t product = uint64_t{h} * 2146538777u;
    return static_cast<uint32_t>(product) + static_cast<uint32_t>(product >> 32);
}

XNamePool::XNamePool(XPageSource &pages) : pages_(pages), arena_(pages) {}

XNamePool::~XNamePool() {
    clear();
    pages_.giveBack(buckets_, size_t{bucketCount_} * sizeof *buckets_);
}

XNameEntry *XNamePool::lookup(const char *text, uint32_t length, uint32_t hash) const {
    if (!buckets_) {
        return nullptr;
    }
    // A hash match is not enough: the texts must agree on length bytes and the entry's text must
    // end right there, so "ab" does not match a stored "abc".
    for (XNameEntry *entry = buckets_[hash & mask_]; entry; entry = entry->next) {
        if (entry->hash == hash && memcmp(entry->text, text, length) == 0 &&
            entry->text[length] == 0) {
            return entry;
        }
    }
    return nullptr;
}

XNamePool::Interned XNamePool::intern(const char *text, uint32_t length) {
    const uint32_t hash = xNameHash(text, length);
    XMutexLocker writer(writerLock_);
    if (XNameEntry *entry = lookup(text, length, hash)) {
        return {XName(entry), false};
    }
    // The first bucket array is taken before lock_ is held, because take() may map memory. It is
    // one page of null heads, which gives 512 buckets for 4096-byte pages and 8-byte pointers.
    XNameEntry **firstBuckets = nullptr;
    const size_t firstBytes = pages_.pageSize();
    if (!buckets_) {
        firstBuckets = static_cast<XNameEntry **>(pages_.take(firstBytes));
        memset(firstBuckets, 0, firstBytes);
    }
    auto *entry = static_cast<XNameEntry *>(arena_.allocate(sizeof(XNameEntry) + length + 1));
    entry->hash = hash;
    entry->next = nullptr;
    memcpy(entry->text, text, length);
    entry->text[length] = 0;
    {
        XSpinLockGuard guard(&lock_);
        if (firstBuckets) {
            buckets_ = firstBuckets;
            bucketCount_ = static_cast<uint32_t>(firstBytes / sizeof *buckets_);
            mask_ = bucketCount_ - 1;
        }
        // Appending at the tail keeps each chain in insertion order, and grow() preserves that
        // order.
        XNameEntry **link = &buckets_[hash & mask_];
        while (*link) {
            link = &(*link)->next;
        }
        *link = entry;
        ++count_;
    }
    // count_ is read without lock_, which writerLock_ permits. With one entry per bucket allowed,
    // 512 buckets double when the 512th name arrives.
    if (count_ == bucketCount_) {
        grow();
    }
    return {XName(entry), true};
}

XNamePool::Interned XNamePool::intern(const char *text) {
    return intern(text, static_cast<uint32_t>(strlen(text)));
}

// Splits every chain in two, keeping order, so no entry is rehashed.
void XNamePool::grow() {
    const uint32_t oldCount = bucketCount_;
    const size_t bytes = size_t{oldCount} * 2 * sizeof *buckets_;
    auto **buckets = static_cast<XNameEntry **>(pages_.take(bytes));
    XNameEntry **old = buckets_;
    {
        // The split rewrites the links that readers follow.
        XSpinLockGuard guard(&lock_);
        for (uint32_t i = 0; i < oldCount; ++i) {
            XNameEntry **low = &buckets[i];
            XNameEntry **high = &buckets[i + oldCount];
            for (XNameEntry *entry = old[i]; entry; entry = entry->next) {
                // Bit oldCount of the hash is the bit that the doubled mask adds. With 512 old
                // buckets, a hash of 677 sits in bucket 165 and moves to 165 + 512 = 677, the
                // index the new mask 1023 also gives.
                XNameEntry ***tail = (entry->hash & oldCount) ? &high : &low;
                **tail = entry;
                *tail = &entry->next;
            }
            *low = nullptr;
            *high = nullptr;
        }
        buckets_ = buckets;
        bucketCount_ = oldCount * 2;
        mask_ = bucketCount_ - 1;
    }
    // The old array is given back only after lock_ is released, when no reader can still be
    // walking it.
    pages_.giveBack(old, size_t{oldCount} * sizeof *old);
}

XName XNamePool::find(const char *text, uint32_t length) {
    const uint32_t hash = xNameHash(text, length);
    XSpinLockGuard guard(&lock_);
    return XName(lookup(text, length, hash));
}

XName XNamePool::find(const char *text) {
    return find(text, static_cast<uint32_t>(strlen(text)));
}

void XNamePool::clear() {
    XMutexLocker writer(writerLock_);
    {
        XSpinLockGuard guard(&lock_);
        if (buckets_) {
            memset(buckets_, 0, size_t{bucketCount_} * sizeof *buckets_);
        }
        count_ = 0;
    }
    arena_.clear();
}

uint32_t XNamePool::count() {
    XSpinLockGuard guard(&lock_);
    return count_;
}

uint32_t XNamePool::bucketCount() {
    XSpinLockGuard guard(&lock_);
    return bucketCount_;
}
