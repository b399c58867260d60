/*
 * Exercises the reference counting shared by XJSONValue types. A value taken from a parsed
 * document stays valid after the root is released, counts stay right when several threads retain
 * and release the same elements, and hand-built containers keep their own references. Further
 * tests cover the growth and bounds of mutable arrays, in-place replacement and removal in mutable
 * dictionaries, equality by kind and content, conversion of reals to integers at the extremes, and
 * the replacement of ill-formed UTF-8 when a string is made.
 */
#include "json/XJSONValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "JSONTestSupport.h"

namespace {

// Under ASan, a count that is off either way shows: as a use after free or as a leak.
TEST(XJSONValue, PartOfADocumentOutlivesItsRoot) {
    XJSONRef<XJSONValue> root = xjson_parse("{\"song\":[{\"title\":\"\\u65c5\",\"length\":215}]}");
    ASSERT_TRUE(root);
    // retain adds a reference of its own to the raw pointer, which lets song keep the element
    // after root is dropped.
    XJSONRef<XJSONValue> song = XJSONRef<XJSONValue>::retain(
        root->asDictionary()->objectForKey("song")->asArray()->objectAtIndex(0));
    root = nullptr;
    EXPECT_EQ(describe(*song), "{\"length\":i215,\"title\":\"\\xE6\\x97\\x85\"}");
}

TEST(XJSONValue, DocumentCountsAreSafeAcrossThreads) {
    XJSONRef<XJSONValue> root = xjson_parse("[\"a\",[1,2],{\"b\":null}]");
    ASSERT_TRUE(root);
    std::vector<XJSONRef<XJSONValue>> kept(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each of the four threads retains, copies and releases the shared elements 20000 times,
        // so a lost update on a count would show once root is released.
        threads.emplace_back([&root, &kept, t] {
            const XJSONArray &array = *root->asArray();
            for (int i = 0; i < 20000; ++i) {
                XJSONRef<XJSONValue> element =
                    XJSONRef<XJSONValue>::retain(array.objectAtIndex(i % 3));
                XJSONRef<XJSONValue> copy = element;
            }
            // Each thread keeps one element past the join; t = 1 picks index 1, the inner array.
            kept[t] = XJSONRef<XJSONValue>::retain(array.objectAtIndex(t % 3));
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    // After this only kept holds references, so kept[1] must still describe as [i1,i2].
    root = nullptr;
    EXPECT_EQ(describe(*kept[1]), "[i1,i2]");
}

TEST(XJSONValue, HandBuiltValuesAreCountedOnTheirOwn) {
    XJSONRef<XJSONString> name = XJSONString::make("name");
    XJSONRef<XJSONMutableArray> array = XJSONMutableArray::make();
    array->addObject(name);
    // The array holds its own reference, so releasing name does not free the string.
    name = nullptr;
    EXPECT_EQ(array->objectAtIndex(0)->asString()->view(), "name");
    XJSONRef<XJSONValue> kept = XJSONRef<XJSONValue>::retain(array->objectAtIndex(0));
    // kept now holds the only reference, and the string outlives the array.
    array = nullptr;
    EXPECT_EQ(kept->asString()->view(), "name");
}

TEST(XJSONValue, MutableArrayGrowsAndCopies) {
    XJSONRef<XJSONMutableArray> array = XJSONMutableArray::make();
    for (int i = 0; i < 1000; ++i) {
        array->addObject(XJSONNumber::integer(i));
    }
    ASSERT_EQ(array->count(), 1000u);
    EXPECT_EQ(array->objectAtIndex(999)->asNumber()->integerValue(), 999);
    // An index past the end yields nullptr instead of failing.
    EXPECT_EQ(array->objectAtIndex(1000), nullptr);
    XJSONValue *buffer[3];
    // Three are asked for from index 998, but only 998 and 999 exist, so 2 are copied and 2 is
    // returned.
    EXPECT_EQ(array->getObjects(buffer, 998, 3), 2u);
    EXPECT_EQ(buffer[1], array->objectAtIndex(999));
    EXPECT_TRUE(array->mutableCopy()->isEqual(*array));
}

TEST(XJSONValue, MutableDictionaryReplacesInPlaceAndRemoves) {
    XJSONRef<XJSONMutableDictionary> dictionary = XJSONMutableDictionary::make();
    for (int i = 0; i < 300; ++i) {
        dictionary->setObject("key" + std::to_string(i), XJSONNumber::integer(i));
    }
    // Replacing key0 keeps its first position, which the keys[0] check below depends on.
    dictionary->setObject("key0", XJSONString::make("zero"));
    for (int i = 1; i < 300; i += 2) {
        dictionary->removeObject("key" + std::to_string(i));
    }
    // Removing an absent key changes nothing: 300 keys minus the 150 odd ones leaves 150.
    dictionary->removeObject("absent");
    ASSERT_EQ(dictionary->count(), 150u);
    EXPECT_EQ(dictionary->objectForKey("key0")->asString()->view(), "zero");
    for (int i = 2; i < 300; i += 2) {
        ASSERT_TRUE(dictionary->objectForKey("key" + std::to_string(i))) << i;
    }
    EXPECT_EQ(dictionary->objectForKey("key1"), nullptr);
    std::vector<XJSONString *> keys(dictionary->count());
    dictionary->getObjects(nullptr, keys.data());
    EXPECT_EQ(keys[0]->view(), "key0");  // replaced in place: still first
    // key1 was removed, so the order closes over the gap and key2 comes next.
    EXPECT_EQ(keys[1]->view(), "key2");
}

TEST(XJSONValue, EqualityComparesKindAndContent) {
    auto equal = [](const char *a, const char *b) {
        return xjson_parse(a)->isEqual(*xjson_parse(b));
    };
    EXPECT_TRUE(equal("{\"a\":1,\"b\":[true]}", "{\"b\":[true],\"a\":1}"));
    EXPECT_TRUE(equal("[\"\\u00e9\"]", "[\"\xC3\xA9\"]"));
    // An integer and a real of the same value differ, as do null and false.
    EXPECT_FALSE(equal("[1]", "[1.0]"));
    EXPECT_FALSE(equal("[1]", "[1,1]"));
    EXPECT_FALSE(equal("{\"a\":1}", "{\"b\":1}"));
    EXPECT_FALSE(equal("[null]", "[false]"));
}

TEST(XJSONValue, RealsConvertToIntegersSafely) {
    struct Case {
        double real;
        int64_t integer;
    };
    // Reals are truncated toward zero, values out of range and infinity saturate at the int64
    // limits, and NaN gives 0.
    for (Case c :
         {Case{-2.7, -2}, Case{2.7, 2}, Case{1e300, std::numeric_limits<int64_t>::max()},
          Case{-1e300, std::numeric_limits<int64_t>::min()}, Case{std::nan(""), 0},
          Case{std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::max()}}) {
        EXPECT_EQ(XJSONNumber::real(c.real)->integerValue(), c.integer) << c.real;
    }
    EXPECT_EQ(XJSONNumber::integer(-3)->realValue(), -3.0);
}

TEST(XJSONValue, StringsHoldWellFormedUTF8) {
    // A lead byte without its continuation becomes one replacement character, and the b after it
    // is kept.
    EXPECT_EQ(XJSONString::make("a\xC3"
                                "b")
                  ->view(),
              "a\xEF\xBF\xBD"
              "b");
    // This sequence above U+10FFFF gives one replacement for each of its four bytes, while the
    // cut-short sequence below gives only one in total.
    EXPECT_EQ(XJSONString::make("\xF4\x90\x80\x80")->view(),  // above U+10FFFF
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(XJSONString::make("\xF0\x9F\x98")->view(), "\xEF\xBF\xBD");  // cut short
    EXPECT_EQ(XJSONString::make("\xF0\x9F\x98\x80")->view(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(XJSONString::make(XString("text"))->string(), XString("text"));
    // Every empty string is the single shared empty() instance.
    EXPECT_EQ(XJSONString::make("").get(), XJSONString::empty().get());
    XJSONRef<XJSONString> key = XJSONString::make("key");
    // hash() matches hashBytes of the same bytes, which the dictionary tests use to choose keys
    // for given slots.
    EXPECT_EQ(key->hash(), XJSONString::hashBytes("key"));
}

}  // namespace
