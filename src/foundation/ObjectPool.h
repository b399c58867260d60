#pragma once

#include <cstdint>

// Fixed-size slots carved from large blocks, with freed slots kept on a free list (last freed,
// first reused). Memory goes back to the system only when the pool is destroyed. No lock of its
// own: the owner uses it from one thread or guards it with its own lock.
class ObjectPool {
public:
    ObjectPool(uint32_t elementSize, uint32_t elementsPerBlock);
    ~ObjectPool();
    ObjectPool(const ObjectPool &) = delete;
    ObjectPool &operator=(const ObjectPool &) = delete;

    // An uninitialised slot of elementSize bytes.
    void *allocate() {
        if (freeList_) {
            void *slot = freeList_;
            freeList_ = *static_cast<void **>(slot);
            return slot;
        }
        if (blocks_->cursor == blocks_->end) {
            addBlock();
        }
        void *slot = blocks_->cursor;
        blocks_->cursor += elementSize_;
        return slot;
    }

    // The caller has already destroyed the object in the slot.
    void release(void *slot) {
        *static_cast<void **>(slot) = freeList_;
        freeList_ = slot;
    }

    uint32_t blockCount() const;

private:
    struct Block {
        Block *previous;
        char *cursor;  // next never-used slot
        char *end;     // just past the last slot
    };
    static_assert(sizeof(Block) == 24);

    void addBlock();

    const uint32_t elementSize_;
    const uint32_t elementsPerBlock_;
    Block *blocks_ = nullptr;  // newest first
    void *freeList_ = nullptr;
};
