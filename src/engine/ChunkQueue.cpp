/*
 * A spin-locked FIFO of PCM chunks: push copies the bytes into a new buffer, pop moves the head
 * chunk out, and isDrained turns true only after finish and the last pop.
 */
#include "engine/ChunkQueue.h"

#include <cstring>

namespace engine {

void ChunkQueue::push(const uint8_t *bytes, uint32_t size) {
    // Allocated and copied before the lock is taken, so the spin lock covers only the append.
    Chunk chunk{std::make_unique_for_overwrite<uint8_t[]>(size), size};
    std::memcpy(chunk.bytes.get(), bytes, size);
    XSpinLockGuard guard(&lock_);
    chunks_.push_back(std::move(chunk));
}

std::optional<ChunkQueue::Chunk> ChunkQueue::pop() {
    XSpinLockGuard guard(&lock_);
    if (chunks_.empty()) {
        return std::nullopt;
    }
    Chunk chunk = std::move(chunks_.front());
    chunks_.pop_front();
    return chunk;
}

void ChunkQueue::finish() {
    XSpinLockGuard guard(&lock_);
    finished_ = true;
}

bool ChunkQueue::isFinished() const {
    XSpinLockGuard guard(&lock_);
    return finished_;
}

bool ChunkQueue::isDrained() const {
    XSpinLockGuard guard(&lock_);
    return finished_ && chunks_.empty();
}

}  // namespace engine
