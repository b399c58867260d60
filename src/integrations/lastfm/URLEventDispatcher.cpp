#include "integrations/lastfm/URLEventDispatcher.h"

#include <algorithm>

#include "json/XJSONString.h"

namespace {

URLEventDispatcher *sharedDispatcher = nullptr;

}  // namespace

URLEventDispatcher *URLEventDispatcher::create() {
    if (!sharedDispatcher) {
        sharedDispatcher = new URLEventDispatcher();
    }
    return sharedDispatcher;
}

void URLEventDispatcher::destroy() {
    delete sharedDispatcher;
    sharedDispatcher = nullptr;
}

URLEventDispatcher *URLEventDispatcher::shared() {
    return sharedDispatcher;
}

URLEventDispatcher::BlockId URLEventDispatcher::addBlock(URLBlock block) {
    BlockId id = nextId_++;
    blocks_.emplace_back(id, std::move(block));
    return id;
}

void URLEventDispatcher::removeBlock(BlockId id) {
    std::erase_if(blocks_, [id](const auto &entry) { return entry.first == id; });
}

void URLEventDispatcher::dispatchURL(std::string_view url) {
    if (!xjsonIsUTF8(url)) {
        return;
    }
    const std::string text(url);
    // Walked by id, so that a block may add or remove blocks (even its own) while it runs: a
    // block removed before its turn is not called, one added meanwhile waits for the next URL.
    std::vector<BlockId> ids;
    for (const auto &entry : blocks_) {
        ids.push_back(entry.first);
    }
    for (BlockId id : ids) {
        auto entry = std::find_if(blocks_.begin(), blocks_.end(),
                                  [id](const auto &candidate) { return candidate.first == id; });
        if (entry != blocks_.end()) {
            URLBlock block = entry->second;  // the list may change under the call
            block(text);
        }
    }
}
