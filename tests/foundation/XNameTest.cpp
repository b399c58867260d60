/*
 * Tests the name hash, the interning pool that stores each distinct text once in pages from an
 * XPageSource, and the page source itself. The pool tests check that intern reports whether it
 * created an entry, that find only looks, that the table grows past 5000 names, that clear empties
 * it, and that concurrent interns agree on one handle per text. A page source whose first take()
 * stalls shows that a reader's find and count go ahead while a writer waits for pages.
 */
#include "foundation/XName.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/XPageSource.h"

TEST(XNameHash, EmptyTextIsTheFinalMixOfTheSeed) {
    uint32_t h = 0xB1635D64u;
    // With no bytes to add, the expected value is just the hash's final mixing steps applied to
    // the seed, recomputed here on their own.
    const uint32_t t = h * 9;
    h = (t ^ (t >> 11)) * 32769;
    const uint64_t product = uint64_t{h} * 0x7FF19519u;
    EXPECT_EQ(xNameHash("", 0), static_cast<uint32_t>(product + (product >> 32)));
}

TEST(XNameHash, DependsOnEveryByteAndTheLength) {
    const char text[] = "Chinese pop";
    std::vector<uint32_t> seen;
    // Each prefix length 0 through 11 of the same text must hash differently, so the result
    // depends on the length and on every byte added.
    for (uint32_t length = 0; length <= sizeof text - 1; ++length) {
        const uint32_t hash = xNameHash(text, length);
        for (uint32_t other : seen) {
            EXPECT_NE(hash, other) << length;
        }
        seen.push_back(hash);
    }
    // High bytes are taken as signed in the tail but as part of a word in the body.
    EXPECT_NE(xNameHash("\xe4\xb8\xad", 3), xNameHash("\xe4\xb8\xae", 3));
    // The same bytes from another buffer must hash alike, because only content and length count.
    EXPECT_EQ(xNameHash("abcde", 5), xNameHash(std::string("abcde").data(), 5));
}

class XNamePoolTest : public ::testing::Test {
protected:
    XPageSource pages_;
    XNamePool pool_{pages_};
};

TEST_F(XNamePoolTest, InternsEachTextOnce) {
    const auto first = pool_.intern("ab");
    const auto again = pool_.intern("ab");
    const auto longer = pool_.intern("abc");
    // With length 2 only "ab" is read, so this returns the existing entry and adds nothing,
    // leaving two entries.
    const auto prefix = pool_.intern("abcdef", 2);
    EXPECT_TRUE(first.isNew);
    EXPECT_FALSE(again.isNew);
    EXPECT_TRUE(first.name == again.name);
    EXPECT_TRUE(prefix.name == first.name);
    EXPECT_TRUE(longer.isNew);
    EXPECT_FALSE(longer.name == first.name);
    EXPECT_STREQ(longer.name.cString(), "abc");
    EXPECT_EQ(pool_.count(), 2u);
}

TEST_F(XNamePoolTest, FindNeverInserts) {
    // A miss gives a null name and leaves the pool empty.
    EXPECT_TRUE(pool_.find("jazz").isNull());
    EXPECT_EQ(pool_.count(), 0u);
    const XName jazz = pool_.intern("jazz").name;
    EXPECT_TRUE(pool_.find("jazz") == jazz);
    // A prefix of a stored text is a separate name that was never interned.
    EXPECT_TRUE(pool_.find("jaz").isNull());
}

TEST_F(XNamePoolTest, GrowsAndKeepsEveryName) {
    std::vector<XName> names;
    for (int i = 0; i < 5000; ++i) {
        names.push_back(pool_.intern(("name-" + std::to_string(i)).c_str()).name);
    }
    // 5000 names push the table to at least 8192 buckets, and every earlier handle must still be
    // found with its text intact.
    EXPECT_GE(pool_.bucketCount(), 8192u);
    for (int i = 0; i < 5000; ++i) {
        const std::string text = "name-" + std::to_string(i);
        ASSERT_TRUE(pool_.find(text.c_str()) == names[i]) << text;
        ASSERT_STREQ(names[i].cString(), text.c_str());
    }
}

TEST_F(XNamePoolTest, ClearForgetsAllNames) {
    pool_.intern("rock");
    pool_.clear();
    EXPECT_EQ(pool_.count(), 0u);
    EXPECT_TRUE(pool_.find("rock").isNull());
    // After clear, the same text counts as new again.
    EXPECT_TRUE(pool_.intern("rock").isNew);
}

TEST_F(XNamePoolTest, ConcurrentInternsAgreeOnOneEntry) {
    std::vector<std::vector<XName>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // All four threads intern "n0" to "n1999" in the same order. Whichever thread
                // creates an entry, the others must receive the same handle, so there are 2000
                // entries and the four sequences are equal.
                seen[t].push_back(pool_.intern(("n" + std::to_string(i)).c_str()).name);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(pool_.count(), 2000u);
    for (int t = 1; t < 4; ++t) {
        EXPECT_TRUE(seen[t] == seen[0]);
    }
}

TEST(XPageSource, ReusesGivenBackPagesFirstFit) {
    XPageSource pages;
    const size_t page = pages.pageSize();
    char *a = static_cast<char *>(pages.take(3 * page));
    // A 1-byte request still gets a whole page, as writing its last byte below shows.
    char *b = static_cast<char *>(pages.take(1));
    a[3 * page - 1] = 1;  // the whole run is writable
    b[page - 1] = 1;
    pages.giveBack(a, 3 * page);
    // The 3-page run given back serves the next takes from its start: 2 pages at a, then the
    // remaining page at a plus 2 pages, with no new region.
    EXPECT_EQ(pages.take(2 * page), a);
    EXPECT_EQ(pages.take(page), a + 2 * page);
    EXPECT_EQ(pages.regionCount(), 1);
}

TEST(XPageSource, ReservesANewRegionWhenFullAndMapsLargeRequestsApart) {
    XPageSource pages;
    for (size_t i = 0; i < XPageSource::kPagesPerRegion; ++i) {
        pages.take(1);
    }
    EXPECT_EQ(pages.regionCount(), 1);
    // Once kPagesPerRegion single pages are out, the next take needs a second region.
    char *next = static_cast<char *>(pages.take(1));
    next[0] = 1;
    EXPECT_EQ(pages.regionCount(), 2);

    // A request over kMaxRegionRequest is mapped apart and adds no region.
    const size_t large = XPageSource::kMaxRegionRequest + 1;
    char *own = static_cast<char *>(pages.take(large));
    own[large - 1] = 1;
    EXPECT_EQ(pages.regionCount(), 2);
    pages.giveBack(own, large);
}

namespace {

// Hands out pages like any source, but its next take() waits until released, as a slow mapping
// would.
class StallingPageSource : public XPageSource {
public:
    void *take(size_t bytes) override {
        // exchange makes only the first take() stall. It publishes stalled and then polls released
        // every millisecond.
        if (stallNext.exchange(false)) {
            stalled = true;
            while (!released) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return XPageSource::take(bytes);
    }

    std::atomic<bool> stallNext{true};
    std::atomic<bool> stalled{false};
    std::atomic<bool> released{false};
};

bool waitFor(const std::atomic<bool> &flag) {
    // Polls up to 2000 times one millisecond apart, about two seconds, and returns the flag's last
    // value.
    for (int i = 0; i < 2000 && !flag; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return flag;
}

}  // namespace

TEST(XNamePoolLocking, LookupsDoNotWaitForAWriterGettingPages) {
    StallingPageSource pages;
    XNamePool pool(pages);
    // Interning into the empty pool asks for its first bucket page, which is where this writer
    // stalls.
    std::thread writer([&] { pool.intern("first"); });  // takes the first bucket page
    ASSERT_TRUE(waitFor(pages.stalled));

    std::atomic<bool> looked{false};
    std::thread reader([&] {
        pool.find("other");
        pool.count();
        looked = true;
    });
    // The reader runs while the writer is stuck inside take(). If find or count waited for it,
    // looked would still be false after the two-second wait.
    EXPECT_TRUE(waitFor(looked)) << "a lookup waited for the writer's page request";
    pages.released = true;
    writer.join();
    reader.join();
    // Once released, the writer's entry must be complete and findable.
    EXPECT_STREQ(pool.find("first").cString(), "first");
}
