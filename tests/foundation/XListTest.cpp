/*
 * Tests XList with plain elements (flag true) and with XString or nested XList elements (flag
 * false). It covers growth steps, reserve, the bounds of takeAt and removeRange, whether copied
 * elements keep or drop their values, and appending from the list's own storage while it
 * reallocates.
 */
#include "foundation/XList.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/XString.h"

TEST(XList, GrowsBySixteenThenByHalf) {
    XList<int *, true> list;
    std::vector<int32_t> capacities;
    for (int i = 0; i < 60; ++i) {
        list.append(nullptr);
        if (capacities.empty() || capacities.back() != list.capacity()) {
            capacities.push_back(list.capacity());
        }
    }
    // Capacity starts at 16 and then grows by half, rounded down: 16, 24, 36, 54, 81, so 60
    // appends end at 81.
    EXPECT_EQ(capacities, (std::vector<int32_t>{16, 24, 36, 54, 81}));
}

TEST(XList, ReserveNeverGrowsByLessThanEight) {
    XList<int, true> list;
    list.reserve(16);
    list.append(std::vector<int>(16, 1).data(), 16);
    list.reserve(1);
    // The list is full at 16, and asking for just 1 more still grows it by at least 8, to 24.
    // reserve(100) must leave room for 100 beyond the 16 already held, so at least 116.
    EXPECT_EQ(list.capacity(), 24);
    list.reserve(100);
    EXPECT_GE(list.capacity(), 116);
}

TEST(XList, TakeAtHandlesEndsAndOutOfRange) {
    int a = 1, b = 2, c = 3;
    XList<int *, true> list;
    // On an empty list -1 has no last element to take, so the result is null.
    EXPECT_EQ(list.takeAt(-1), nullptr);
    EXPECT_EQ(list.count(), 0);

    list.append(&a);
    list.append(&b);
    list.append(&c);
    EXPECT_EQ(list.takeAt(3), nullptr);
    // -1 is the only negative index accepted; -2 is out of range just like 3, and neither call
    // removes anything.
    EXPECT_EQ(list.takeAt(-2), nullptr);
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.takeAt(-1), &c);
    EXPECT_EQ(list.takeAt(0), &a);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.at(0), &b);
}

TEST(XList, RemoveRangeIgnoresInvalidRangesAndClearsTail) {
    struct Case {
        int32_t start, n;
        std::vector<int> expected;
    };
    // A range must lie wholly inside the five values. Start 3 with count 3 runs past the end, and
    // a negative start or count is ignored; these leave the list untouched. A valid range shifts
    // the tail down, e.g. (1,2) gives 0,3,4.
    const Case cases[] = {
        {1, 2, {0, 3, 4}},       {0, 5, {}},
        {4, 1, {0, 1, 2, 3}},    {-1, 1, {0, 1, 2, 3, 4}},
        {3, 3, {0, 1, 2, 3, 4}}, {2, -1, {0, 1, 2, 3, 4}},
    };
    const int values[] = {0, 1, 2, 3, 4};
    for (const Case &c : cases) {
        XList<int, true> list;
        list.append(values, 5);
        list.removeRange(c.start, c.n, true);
        EXPECT_EQ(std::vector<int>(list.begin(), list.end()), c.expected) << c.start << "," << c.n;
        // With the third argument true, the slots vacated past the new count must read back as
        // zero; removing (1,2) clears indexes 3 and 4.
        for (int32_t i = list.count(); i < 5; ++i) {
            EXPECT_EQ(list.begin()[i], 0) << "vacated slot " << i << " not cleared";
        }
    }
}

TEST(XList, ElementListsAssignAndReleaseTheirElements) {
    const XString shared("channel");
    {
        XList<XString, false> strings;
        for (int i = 0; i < 40; ++i) {
            strings.append(shared);
        }
        // The copy holds its own 40 references to the shared text. Emptying the original must not
        // free what the copy still reads, and the copy's last element must still share the buffer.
        XList<XString, false> copy = strings;
        EXPECT_EQ(copy.takeAt(0), "channel");
        strings.removeRange(0, 40, true);
        EXPECT_EQ(copy.count(), 39);
        EXPECT_TRUE(copy.at(38).sharesBufferWith(shared));
    }
    XString detached = shared;
    detached.charRef(0) = 'C';  // every copy was released, so only `shared` still holds the text
    EXPECT_EQ(shared, "channel");
}

TEST(XList, NestsLists) {
    using Row = XList<int *, true>;
    XList<Row, false> rows;
    int x = 0;
    for (int i = 0; i < 20; ++i) {
        Row row;
        for (int j = 0; j <= i; ++j) {
            row.append(&x);
        }
        rows.append(row);
    }
    ASSERT_EQ(rows.count(), 20);
    EXPECT_EQ(rows[19].count(), 20);
    // Row i holds i+1 pointers, so taking index 5 returns a 6-element row, and the 7-element row
    // from index 6 slides into its place.
    Row taken = rows.takeAt(5);
    EXPECT_EQ(taken.count(), 6);
    EXPECT_EQ(rows[5].count(), 7);
}

// Appending a list's own elements while the append grows its storage.
TEST(XList, AppendsItsOwnElementsAcrossGrowth) {
    XList<int, true> numbers;
    XList<XString, false> texts;
    for (int i = 0; i < 16; ++i) {
        numbers.append(i);
        texts.append(XString(i));
    }
    // The source lies inside the list's own buffer, which this append outgrows from 16 to 32
    // elements, so the values must survive the reallocation.
    numbers.append(numbers.begin(), numbers.count());
    // This copies texts 1..15 after the original 16, so position i from 16 to 30 holds the text of
    // i-15.
    texts.append(texts.begin() + 1, texts.count() - 1);
    ASSERT_EQ(numbers.count(), 32);
    ASSERT_EQ(texts.count(), 31);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(numbers.at(i), i % 16) << i;
    }
    for (int i = 16; i < 31; ++i) {
        EXPECT_EQ(texts.at(i), XString(i - 15)) << i;
    }
}
