/*
 * Hands out whole pages to callers that hold no spin lock. Small requests come first-fit from
 * reserved regions, each tracked by two bitmaps: one for pages handed out and one for pages
 * already made writable. Large requests are mapped and unmapped on their own, without taking
 * lock_, which guards the region list and the bitmaps. giveBack applies the same size test as take
 * to tell the two kinds apart.
 */
#include "foundation/XPageSource.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "foundation/XMemory.h"

namespace {
bool testBit(const uint64_t *bits, size_t i) {
    return bits[i / 64] >> (i % 64) & 1;
}
void setBit(uint64_t *bits, size_t i) {
    bits[i / 64] |= uint64_t{1} << (i % 64);
}
void clearBit(uint64_t *bits, size_t i) {
    bits[i / 64] &= ~(uint64_t{1} << (i % 64));
}
}  // namespace

XPageSource &XPageSource::shared() {
    // Never destroyed: names may be looked up by threads that outlive static destruction.
    static XPageSource *source = new XPageSource;
    return *source;
}

XPageSource::XPageSource() : pageSize_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {}

XPageSource::~XPageSource() {
    for (const Region &region : regions_) {
        munmap(region.base, kPagesPerRegion * pageSize_);
    }
}

int32_t XPageSource::regionCount() {
    XMutexLocker locker(lock_);
    return regions_.count();
}

void *XPageSource::take(size_t bytes) {
    // A zero request still takes one page. The test is strictly greater, so exactly 262144 bytes
    // (64 pages of 4096 bytes) still comes from a region.
    const size_t pages = pagesFor(bytes ? bytes : 1);
    if (pages * pageSize_ > kMaxRegionRequest) {
        void *mapping = mmap(nullptr, pages * pageSize_, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) {
            xAbortOutOfMemory();
        }
        return mapping;
    }
    XMutexLocker locker(lock_);
    for (Region &region : regions_) {
        if (void *run = takeFromRegion(region, pages)) {
            return run;
        }
    }
    // The reservation has no access rights; pages become writable only in takeFromRegion, and
    // MAP_NORESERVE keeps swap from being reserved for the whole region.
    void *base = mmap(nullptr, kPagesPerRegion * pageSize_, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) {
        xAbortOutOfMemory();
    }
    Region region{};
    region.base = static_cast<char *>(base);
    regions_.append(region);
    return takeFromRegion(regions_[regions_.count() - 1], pages);
}

void *XPageSource::takeFromRegion(Region &region, size_t pages) {
    size_t runStart = 0;
    // runStart is the first free page after the last used one. For a 3-page request with only page
    // 2 in use, the run restarts at 3 and is complete at page 5, so base + 3 pages is returned.
    for (size_t page = 0; page < kPagesPerRegion; ++page) {
        if (testBit(region.inUse, page)) {
            runStart = page + 1;
            continue;
        }
        if (page + 1 - runStart < pages) {
            continue;
        }
        char *run = region.base + runStart * pageSize_;
        for (size_t i = runStart; i <= page; ++i) {
            // Each page is made writable once and stays writable after giveBack, which clears only
            // inUse.
            if (!testBit(region.writable, i)) {
                if (mprotect(region.base + i * pageSize_, pageSize_, PROT_READ | PROT_WRITE) != 0) {
                    xAbortOutOfMemory();
                }
                setBit(region.writable, i);
            }
            setBit(region.inUse, i);
        }
        return run;
    }
    return nullptr;
}

void XPageSource::giveBack(void *pages, size_t bytes) {
    if (!pages) {
        return;
    }
    const size_t count = pagesFor(bytes ? bytes : 1);
    if (count * pageSize_ > kMaxRegionRequest) {
        munmap(pages, count * pageSize_);
        return;
    }
    char *start = static_cast<char *>(pages);
    XMutexLocker locker(lock_);
    for (Region &region : regions_) {
        // A pointer outside every region is ignored.
        if (start >= region.base && start < region.base + kPagesPerRegion * pageSize_) {
            const size_t first = static_cast<size_t>(start - region.base) / pageSize_;
            for (size_t i = first; i < first + count; ++i) {
                clearBit(region.inUse, i);
            }
            return;
        }
    }
}
