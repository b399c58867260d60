/*
 * Tests the fixed-size slot pool in three ways. Freed slots come back last-in-first-out. A second
 * block is added only once all 16 slots of the first are in use. Over mixed allocate/release
 * rounds, no slot is handed out again while it is still live.
 */
#include "foundation/ObjectPool.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

TEST(ObjectPool, ReusesLastFreedFirst) {
    ObjectPool pool(32, 8);
    void *a = pool.allocate();
    void *b = pool.allocate();
    pool.release(a);
    pool.release(b);
    EXPECT_EQ(pool.allocate(), b);
    EXPECT_EQ(pool.allocate(), a);
}

TEST(ObjectPool, AddsOneBlockWhenTheFirstIsFull) {
    ObjectPool pool(24, 16);
    EXPECT_EQ(pool.blockCount(), 1u);
    for (int i = 0; i < 16; ++i) {
        pool.allocate();
    }
    EXPECT_EQ(pool.blockCount(), 1u);
    pool.allocate();
    EXPECT_EQ(pool.blockCount(), 2u);
}

TEST(ObjectPool, NeverHandsOutASlotInUse) {
    ObjectPool pool(sizeof(void *), 10);  // the smallest slot that holds a free-list link
    std::set<void *> inUse;
    std::vector<void *> order;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 7; ++i) {
            void *slot = pool.allocate();
            EXPECT_TRUE(inUse.insert(slot).second);
            *static_cast<long *>(slot) = round;  // a live object may overwrite the whole slot
            order.push_back(slot);
        }
        for (int i = 0; i < 4; ++i) {
            // Each round takes 7 slots and tries to free 4 picked by a rotating index, so the live
            // set keeps growing and forces new blocks. An index may hit a slot already freed,
            // which erase() filters out so each slot is released once.
            void *slot = order[(round * 5 + i) % order.size()];
            if (inUse.erase(slot)) {
                pool.release(slot);
            }
        }
    }
}
