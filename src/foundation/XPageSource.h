#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/XList.h"
#include "foundation/XMutex.h"

// Whole pages for the name pools. Requests up to kMaxRegionRequest bytes come first-fit from
// regions of 1024 pages reserved with no access, made readable and writable only when first
// handed out; larger requests get a mapping of their own. Failing to get memory ends the process.
// Thread-safe. take() and giveBack() may map and unmap memory: callers hold no spin lock across
// them (tests stall them to show that).
class XPageSource {
public:
    static constexpr size_t kPagesPerRegion = 1024;
    static constexpr size_t kMaxRegionRequest = 262144;

    // The process-wide page source; it lives as long as the process.
    static XPageSource &shared();

    XPageSource();
    virtual ~XPageSource();
    XPageSource(const XPageSource &) = delete;
    XPageSource &operator=(const XPageSource &) = delete;

    size_t pageSize() const { return pageSize_; }
    // bytes is rounded up to whole pages.
    virtual void *take(size_t bytes);
    // Gives back pages from take(); the same byte count must be passed.
    virtual void giveBack(void *pages, size_t bytes);

    int32_t regionCount();

private:
    struct Region {
        char *base;
        uint64_t inUse[kPagesPerRegion / 64];
        uint64_t writable[kPagesPerRegion / 64];
    };

    size_t pagesFor(size_t bytes) const { return (bytes + pageSize_ - 1) / pageSize_; }
    void *takeFromRegion(Region &region, size_t pages);

    const size_t pageSize_;
    XMutex lock_;
    XList<Region, true> regions_;  // guarded by lock_
};
