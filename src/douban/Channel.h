#pragma once

#include <cstdint>

#include "foundation/XName.h"

namespace Douban {

// A radio channel of the catalog. Channels live as long as the DoubanClient that made them and
// never change after the catalog is built, so any thread may read them.
class Channel {
public:
    // The red-heart channel's id: the 32-bit pattern of -102.
    static constexpr uint32_t kRedHeartId = static_cast<uint32_t>(-102);
    static constexpr uint32_t kPersonalId = 0;

    Channel(uint32_t id, XName category, XName subCategory, XName name)
        : id(id), category(category), subCategory(subCategory), name(name) {}
    virtual ~Channel() = default;
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    // What identifies the channel in the catalog map and the "Channel" preference.
    uint64_t key() const { return (static_cast<uint64_t>(secondaryId) << 32) | id; }

    const uint32_t id;
    const uint32_t secondaryId = 0;
    const XName category;
    const XName subCategory;
    const XName name;
};

}  // namespace Douban
