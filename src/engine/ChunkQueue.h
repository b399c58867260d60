#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>

#include "foundation/XSpinLock.h"

namespace engine {

// Finished PCM chunks in arrival order, from the decoder to the engine. Any thread; the lock is
// held only for the list operations.
class ChunkQueue {
public:
    struct Chunk {
        std::unique_ptr<uint8_t[]> bytes;
        uint32_t size = 0;
    };

    ChunkQueue() = default;
    ChunkQueue(const ChunkQueue &) = delete;
    ChunkQueue &operator=(const ChunkQueue &) = delete;

    // Copies bytes into a new chunk at the tail.
    void push(const uint8_t *bytes, uint32_t size);
    // The head chunk, or nothing while the queue is empty.
    std::optional<Chunk> pop();
    // No chunk follows the ones queued.
    void finish();
    bool isFinished() const;
    // Finished and empty: the track is over.
    bool isDrained() const;

private:
    mutable XSpinLock lock_;
    std::deque<Chunk> chunks_;  // guarded by lock_
    bool finished_ = false;     // guarded by lock_
};

}  // namespace engine
