/*
 * Tests xjson_dictionary, the hash table the parser builds for objects, by reading its capacity
 * and its slot order through getObjects. Keys are placed at hashBytes modulo the capacity and
 * probed forward from there on a collision, and keyWithHome searches generated keys for a chosen
 * home slot so that probe runs can be built on purpose. The tests check where the capacity steps
 * up, that duplicate keys keep the later value while the run behind them is re-inserted, that
 * lookup matches by content, and how getObjects, the key enumerator and the copies of a parsed
 * dictionary behave.
 */
#include "json/xjson_dictionary.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "JSONTestSupport.h"
#include "json/xjson_dictionary_enumerator.h"

namespace {

// A non-dictionary result is flagged without stopping the test, and the root is returned either
// way.
XJSONRef<XJSONValue> parseDictionary(const std::string &text) {
    XJSONRef<XJSONValue> root = xjson_parse(text);
    EXPECT_TRUE(root && root->asDictionary()) << text;
    return root;
}

// Downcasts to reach capacity(); every dictionary in this file that is passed here comes from the
// parser.
const xjson_dictionary &asParsed(const XJSONRef<XJSONValue> &root) {
    return *static_cast<const xjson_dictionary *>(root->asDictionary());
}

// getObjects fills keys in slot order and skips empty slots, so the vector ends with count()
// names.
std::vector<std::string> slotOrderKeys(const XJSONDictionary &dictionary) {
    std::vector<XJSONString *> keys(dictionary.count());
    dictionary.getObjects(nullptr, keys.data());
    std::vector<std::string> names;
    for (const XJSONString *key : keys) {
        names.emplace_back(key->view());
    }
    return names;
}

// Distinct keys "k0", "k1", ... whose hashes land on the given home slot.
std::string keyWithHome(uint64_t home, uint64_t capacity, int *next) {
    // Tries k<next>, k<next+1>, and so on until one lands on home, then moves next past it;
    // because next is shared across calls, no key is returned twice.
    for (;; ++*next) {
        std::string key = "k" + std::to_string(*next);
        if (XJSONString::hashBytes(key) % capacity == home) {
            ++*next;
            return key;
        }
    }
}

TEST(xjson_dictionary, CapacityFollowsTheTableAcrossItsFirstEntries) {
    // Where the capacity changes: the smallest table entry of at least floor(n * 1.33f).
    const std::map<uint64_t, uint64_t> steps = {{0, 0},    {1, 3},     {4, 7},    {7, 13},
                                                {11, 23},  {19, 41},   {32, 71},  {55, 127},
                                                {97, 191}, {145, 251}, {190, 383}};
    // Between the steps the capacity stays at the last one reached: n = 5 keeps 7 and n = 12 keeps
    // 23.
    uint64_t expected = 0;
    for (uint64_t n = 0; n < 200; ++n) {
        if (steps.count(n)) {
            expected = steps.at(n);
        }
        std::string text = "{";
        for (uint64_t i = 0; i < n; ++i) {
            text += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":" + std::to_string(i);
        }
        XJSONRef<XJSONValue> root = parseDictionary(text + "}");
        const xjson_dictionary &dictionary = asParsed(root);
        ASSERT_EQ(dictionary.capacity(), expected) << n << " pairs";
        ASSERT_EQ(dictionary.count(), n);
        for (uint64_t i = 0; i < n; ++i) {
            const XJSONValue *object = dictionary.objectForKey("key" + std::to_string(i));
            ASSERT_TRUE(object) << "key" << i << " of " << n;
            EXPECT_EQ(object->asNumber()->integerValue(), static_cast<int64_t>(i));
        }
        // key<n> was never added, so the lookup must miss.
        EXPECT_EQ(dictionary.objectForKey("key" + std::to_string(n)), nullptr);
    }
}

TEST(xjson_dictionary, CapacityTableEndsAtItsLargestEntry) {
    uint64_t capacity = 0;
    // 355569350 pairs still fit the largest entry in the table, 472907251; one pair more, or
    // UINT64_MAX, finds no entry and the call returns false.
    EXPECT_TRUE(xjson_dictionary::capacityForPairs(355569350, &capacity));
    EXPECT_EQ(capacity, 472907251u);
    EXPECT_FALSE(xjson_dictionary::capacityForPairs(355569351, &capacity));
    EXPECT_FALSE(xjson_dictionary::capacityForPairs(UINT64_MAX, &capacity));
}

// A, B and D share a home slot h and C's home is h + 1, so A, B, C, D fill h to h + 3 as one
// probe run. A second A empties slot h; the run behind it is re-inserted (B to h, C to h + 1,
// D to h + 2) and the new A probes on from h to h + 3. Every home slot is tried, so the run also
// wraps around the end of the table.
TEST(xjson_dictionary, DuplicateKeyReinsertsTheProbeRunAndKeepsTheLaterValue) {
    uint64_t capacity = 0;
    // By the steps above, 5 pairs give 7 slots, and every home slot from 0 to 6 is tried.
    ASSERT_TRUE(xjson_dictionary::capacityForPairs(5, &capacity));
    for (uint64_t home = 0; home < capacity; ++home) {
        SCOPED_TRACE("home slot " + std::to_string(home));
        int next = 0;
        std::string a = keyWithHome(home, capacity, &next);
        std::string b = keyWithHome(home, capacity, &next);
        std::string c = keyWithHome((home + 1) % capacity, capacity, &next);
        std::string d = keyWithHome(home, capacity, &next);
        XJSONRef<XJSONValue> root = parseDictionary("{\"" + a + "\":1,\"" + b + "\":2,\"" + c +
                                                    "\":3,\"" + d + "\":4,\"" + a + "\":5}");
        const xjson_dictionary &dictionary = asParsed(root);
        ASSERT_EQ(dictionary.capacity(), capacity);
        EXPECT_EQ(dictionary.count(), 4u);
        const std::pair<std::string, int64_t> values[] = {{a, 5}, {b, 2}, {c, 3}, {d, 4}};
        for (const auto &[key, value] : values) {
            const XJSONValue *object = dictionary.objectForKey(key);
            ASSERT_TRUE(object) << key;
            EXPECT_EQ(object->asNumber()->integerValue(), value) << key;
        }

        // With capacity 7 and home 5, b is at 5, c at 6, d wraps to 0 and a goes to 1, so the slot
        // order is d, a, b, c.
        std::vector<std::string> expectedSlots(capacity);
        expectedSlots[home] = b;
        expectedSlots[(home + 1) % capacity] = c;
        expectedSlots[(home + 2) % capacity] = d;
        expectedSlots[(home + 3) % capacity] = a;
        std::vector<std::string> expectedOrder;
        for (const std::string &key : expectedSlots) {
            if (!key.empty()) {
                expectedOrder.push_back(key);
            }
        }
        EXPECT_EQ(slotOrderKeys(dictionary), expectedOrder);
    }
}

// Many duplicates among few keys, so that removals and re-insertions pile up: every key must
// stay reachable and hold its last value.
TEST(xjson_dictionary, AgreesWithLastWinsModel) {
    uint32_t random = 12345;
    // A fixed-seed linear congruential generator, so every run sees the same 200 dictionaries; the
    // low 8 bits are dropped.
    auto nextRandom = [&random] {
        random = random * 1103515245 + 12345;
        return random >> 8;
    };
    for (int round = 0; round < 200; ++round) {
        int pairs = 1 + static_cast<int>(nextRandom() % 60);
        // A key pool smaller than the pair count forces duplicates: 60 pairs drawn from 1 key
        // leave a single entry.
        int keyPool = 1 + static_cast<int>(nextRandom() % 40);
        std::map<std::string, int> model;
        std::string text = "{";
        for (int i = 0; i < pairs; ++i) {
            std::string key = "key" + std::to_string(nextRandom() % keyPool);
            // The model keeps the index of the last occurrence, which is the value the dictionary
            // must hold.
            model[key] = i;
            text += (i ? ",\"" : "\"") + key + "\":" + std::to_string(i);
        }
        XJSONRef<XJSONValue> root = parseDictionary(text + "}");
        const XJSONDictionary &dictionary = *root->asDictionary();
        ASSERT_EQ(dictionary.count(), model.size()) << text;
        for (const auto &[key, value] : model) {
            const XJSONValue *object = dictionary.objectForKey(key);
            ASSERT_TRUE(object) << key << " in " << text;
            EXPECT_EQ(object->asNumber()->integerValue(), value) << key << " in " << text;
        }
        EXPECT_EQ(dictionary.objectForKey("absent"), nullptr);
    }
}

TEST(xjson_dictionary, LookupMatchesByContentNotByObject) {
    XJSONRef<XJSONValue> root = parseDictionary("{\"a\\/b\":1,\"\\u00e9\":2}");
    const XJSONDictionary &dictionary = *root->asDictionary();
    EXPECT_TRUE(dictionary.objectForKey("a/b"));
    EXPECT_TRUE(dictionary.objectForKey(*XJSONString::make("\xC3\xA9")));
    EXPECT_EQ(dictionary.objectForKey("a\\/b"), nullptr);
}

class ParsedDictionary : public testing::Test {
protected:
    // Each test gets a fresh five-key parsed dictionary; dictionary_ refers into root_, and member
    // order initializes root_ first.
    XJSONRef<XJSONValue> root_ =
        parseDictionary("{\"one\":1,\"two\":[2],\"three\":\"3\",\"four\":null,\"five\":5.5}");
    const xjson_dictionary &dictionary_ = asParsed(root_);
};

TEST_F(ParsedDictionary, GetObjectsFillsEitherBufferInSlotOrder) {
    std::vector<XJSONValue *> objects(dictionary_.count());
    std::vector<XJSONString *> keys(dictionary_.count());
    // Keys and objects are filled at matching indices, which the loop checks by looking up each
    // key.
    dictionary_.getObjects(objects.data(), keys.data());
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(dictionary_.objectForKey(*keys[i]), objects[i]);
    }
    std::vector<XJSONValue *> objectsOnly(dictionary_.count());
    // A null keys buffer still fills the objects in the same order.
    dictionary_.getObjects(objectsOnly.data(), nullptr);
    EXPECT_EQ(objectsOnly, objects);
}

TEST_F(ParsedDictionary, EnumeratorWalksKeysInSlotOrder) {
    std::vector<std::string> keys = slotOrderKeys(dictionary_);
    xjson_dictionary_enumerator enumerator = dictionary_.keyEnumerator();
    // nextObject takes the first key; allObjects then returns only the keys not yet walked and
    // leaves the enumerator at its end.
    ASSERT_EQ(std::string(enumerator.nextObject()->view()), keys[0]);
    XJSONRef<XJSONMutableArray> rest = enumerator.allObjects();
    ASSERT_EQ(rest->count(), keys.size() - 1);
    for (size_t i = 1; i < keys.size(); ++i) {
        EXPECT_EQ(rest->objectAtIndex(i - 1)->asString()->view(), keys[i]);
    }
    EXPECT_EQ(enumerator.nextObject(), nullptr);
    EXPECT_EQ(enumerator.allObjects()->count(), 0u);
}

TEST_F(ParsedDictionary, EnumeratorKeepsTheDictionaryAlive) {
    xjson_dictionary_enumerator enumerator = dictionary_.keyEnumerator();
    // Only the enumerator is left to keep the dictionary alive, and all five keys must still be
    // read.
    root_ = nullptr;
    int keys = 0;
    while (XJSONString *key = enumerator.nextObject()) {
        EXPECT_FALSE(key->view().empty());
        ++keys;
    }
    EXPECT_EQ(keys, 5);
}

TEST_F(ParsedDictionary, CopyIsTheSameDictionaryAndMutableCopyIsIndependent) {
    // copy() of a parsed dictionary returns the very same object.
    EXPECT_EQ(dictionary_.copy().get(), &dictionary_);
    XJSONRef<XJSONMutableDictionary> copy = dictionary_.mutableCopy();
    EXPECT_TRUE(copy->isEqual(dictionary_));
    // The mutable copy starts in the same slot order as the original.
    EXPECT_EQ(slotOrderKeys(*copy), slotOrderKeys(dictionary_));
    copy->setObject("one", XJSONNumber::integer(100));
    copy->removeObject("two");
    // Changes to the copy leave the original's values and keys as they were.
    EXPECT_EQ(dictionary_.objectForKey("one")->asNumber()->integerValue(), 1);
    EXPECT_TRUE(dictionary_.objectForKey("two"));
    EXPECT_EQ(copy->count(), 4u);
}

}  // namespace
