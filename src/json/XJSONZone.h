#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The memory of one parsed document. Its values are carved out of the zone's blocks and refer
// to each other without counting; retaining or releasing any of them counts on the zone, and the
// whole document goes at once when the last reference from outside it is released. So a parse
// makes no allocation per value and tearing a document down touches none of them.
//
// Allocation happens only while the parser fills the zone, on the parsing thread; the count is
// atomic because the finished document may be released on any thread.
class XJSONZone {
public:
    // The zone starts with one reference, which the parser hands to the document's root.
    static XJSONZone *make(size_t expectedBytes);

    XJSONZone(const XJSONZone &) = delete;
    XJSONZone &operator=(const XJSONZone &) = delete;

    // Eight-byte aligned; never null.
    void *allocate(size_t size) {
        size = (size + 7) & ~size_t{7};
        if (static_cast<size_t>(limit_ - cursor_) < size) {
            return allocateSlow(size);
        }
        void *block = cursor_;
        cursor_ += size;
        return block;
    }

    // A block of at least size bytes for large parse data, released with free(). From the
    // heap when small; in whole huge pages when large, because touching fresh memory 4 KB at a
    // time costs more than parsing a large document does.
    static void *allocateLarge(size_t size);

    void retain() { refCount_.fetch_add(1, std::memory_order_relaxed); }
    void release() {
        if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            destroy();
        }
    }

private:
    struct Block {
        Block *next;
    };

    XJSONZone(char *cursor, char *limit, size_t nextBlockSize)
        : cursor_(cursor), limit_(limit), nextBlockSize_(nextBlockSize) {}
    void *allocateSlow(size_t size);
    void destroy();

    std::atomic<int64_t> refCount_{1};
    // The rest belongs to the parsing thread while the document is built and is immutable after.
    Block *blocks_ = nullptr;  // beyond the first, which holds the zone itself
    char *cursor_;
    char *limit_;
    size_t nextBlockSize_;
};
