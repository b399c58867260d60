#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Hands every URL of the program's own schemes ("ovauthcb://...") that reaches the process, from
// its own command line or from a second process through the single-instance socket, to the
// registered blocks in registration order. Main thread.
class URLEventDispatcher {
public:
    using URLBlock = std::function<void(const std::string &url)>;
    using BlockId = uint64_t;

    // The process-wide dispatcher, made by the launch sequence before the Last.fm bridge and
    // destroyed after it. shared() is null outside that span.
    static URLEventDispatcher *create();
    static void destroy();
    static URLEventDispatcher *shared();

    URLEventDispatcher() = default;
    URLEventDispatcher(const URLEventDispatcher &) = delete;
    URLEventDispatcher &operator=(const URLEventDispatcher &) = delete;

    BlockId addBlock(URLBlock block);
    // Whoever registered a block that refers to itself removes it before it goes away.
    void removeBlock(BlockId id);

    // Text that is not valid UTF-8 reaches no block.
    void dispatchURL(std::string_view url);

private:
    std::vector<std::pair<BlockId, URLBlock>> blocks_;
    BlockId nextId_ = 1;
};
