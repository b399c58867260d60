#include "json/XJSONZone.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "foundation/XMemory.h"

namespace {

constexpr size_t kMinimumBlock = 1024;
// Blocks up to this size come from the heap, where a short reply's memory is reused at once; a
// zone that outgrows them takes blocks of one huge page each.
constexpr size_t kHeapBlockLimit = size_t{64} << 10;
constexpr size_t kHugePage = size_t{2} << 20;

size_t headerSize(size_t objectSize) {
    return (objectSize + 15) & ~size_t{15};
}

}  // namespace

void *XJSONZone::allocateLarge(size_t size) {
    if (size < kHugePage) {
        return xMalloc(size);
    }
    size = (size + kHugePage - 1) & ~(kHugePage - 1);
    void *block = aligned_alloc(kHugePage, size);
    if (!block) {
        xAbortOutOfMemory();
    }
    // Only advice: without transparent huge pages the block works as ordinary memory.
    madvise(block, size, MADV_HUGEPAGE);
    return block;
}

XJSONZone *XJSONZone::make(size_t expectedBytes) {
    size_t size = expectedBytes < kMinimumBlock
                      ? kMinimumBlock
                      : (expectedBytes > kHeapBlockLimit ? kHeapBlockLimit : expectedBytes);
    size_t header = headerSize(sizeof(XJSONZone));
    char *block = static_cast<char *>(xMalloc(header + size));
    return ::new (block) XJSONZone(block + header, block + header + size, size * 2);
}

void *XJSONZone::allocateSlow(size_t size) {
    size_t header = headerSize(sizeof(Block));
    bool huge = nextBlockSize_ > kHeapBlockLimit;
    size_t blockSize = huge ? kHugePage : nextBlockSize_;
    if (header + size > blockSize / 4) {
        // A large request gets a block of its own, so the space left in the current one is not
        // wasted.
        char *memory = static_cast<char *>(allocateLarge(header + size));
        blocks_ = ::new (memory) Block{blocks_};
        return memory + header;
    }
    char *memory = static_cast<char *>(huge ? allocateLarge(blockSize) : xMalloc(blockSize));
    blocks_ = ::new (memory) Block{blocks_};
    cursor_ = memory + header + size;
    limit_ = memory + blockSize;
    if (!huge) {
        nextBlockSize_ *= 2;
    }
    return memory + header;
}

void XJSONZone::destroy() {
    for (Block *block = blocks_; block;) {
        Block *next = block->next;
        free(block);
        block = next;
    }
    this->~XJSONZone();
    free(this);
}
