/*
 * Carves fixed-size slots from blocks allocated with xMalloc, each block a 24-byte header followed
 * by elementsPerBlock slots. The constructor makes the first block so allocate() always has a
 * current block, and the destructor frees every block by following the previous chain.
 */
#include "foundation/ObjectPool.h"

#include <atomic>
#include <cstdlib>
#include <utility>

#include "foundation/XMemory.h"

// Example: a size of 4 becomes 8, 13 becomes 16, and 16 stays 16. An elementsPerBlock of 0 counts
// as 1.
ObjectPool::ObjectPool(uint32_t elementSize, uint32_t elementsPerBlock)
    // A free slot holds the free-list link; keeping slots pointer-aligned keeps that link aligned.
    : elementSize_((elementSize < sizeof(void *) ? sizeof(void *) : elementSize + 7) & ~7u),
      elementsPerBlock_(elementsPerBlock ? elementsPerBlock : 1) {
    addBlock();
}

ObjectPool::~ObjectPool() {
    while (blocks_) {
        free(std::exchange(blocks_, blocks_->previous));
    }
}

void ObjectPool::addBlock() {
    const size_t slots = size_t{elementSize_} * elementsPerBlock_;
    Block *block = static_cast<Block *>(xMalloc(sizeof(Block) + slots));
    block->cursor = reinterpret_cast<char *>(block + 1);
    block->end = block->cursor + slots;
    block->previous = blocks_;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    blocks_ = block;
}

uint32_t ObjectPool::blockCount() const {
    uint32_t count = 0;
    for (const Block *block = blocks_; block; block = block->previous) {
        ++count;
    }
    return count;
}
