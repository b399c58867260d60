#include "json/XJSONObjectCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JSONTestSupport.h"

namespace {

std::vector<XJSONString *> keysOf(const XJSONValue &dictionary) {
    std::vector<XJSONString *> keys(dictionary.asDictionary()->count());
    dictionary.asDictionary()->getObjects(nullptr, keys.data());
    return keys;
}

TEST(XJSONObjectCache, RepeatedKeysOfADocumentShareOneObject) {
    XJSONRef<XJSONValue> root =
        xjson_parse("[{\"title\":\"a\",\"sid\":\"1\"},{\"sid\":\"2\",\"title\":\"b\"}]");
    ASSERT_TRUE(root);
    const XJSONArray &songs = *root->asArray();
    auto find = [](const XJSONValue &song, std::string_view name) -> XJSONString * {
        for (XJSONString *key : keysOf(song)) {
            if (key->view() == name) {
                return key;
            }
        }
        return nullptr;
    };
    for (const char *name : {"title", "sid"}) {
        XJSONString *first = find(*songs.objectAtIndex(0), name);
        ASSERT_TRUE(first);
        EXPECT_EQ(first, find(*songs.objectAtIndex(1), name)) << name;
    }
}

TEST(XJSONObjectCache, RepeatedValuesShareOneObjectOfTheirKind) {
    XJSONRef<XJSONValue> root =
        xjson_parse("[\"x\",\"x\",42,42,1.5,1.5,\"42\",\"a\\/b\",\"a/b\",\"\\u0041\",\"\\u0041\"]");
    ASSERT_TRUE(root);
    const XJSONArray &array = *root->asArray();
    auto at = [&array](uint64_t i) { return array.objectAtIndex(i); };
    EXPECT_EQ(at(0), at(1));
    EXPECT_EQ(at(2), at(3));
    EXPECT_EQ(at(4), at(5));
    EXPECT_EQ(at(9), at(10));
    // A string and a number with the same text, and two spellings of one string, are distinct
    // tokens: the cache compares the raw text.
    EXPECT_NE(static_cast<XJSONValue *>(at(6)), at(2));
    EXPECT_EQ(at(6)->kind(), XJSONValue::Kind::String);
    EXPECT_NE(at(7), at(8));
    EXPECT_TRUE(at(7)->isEqual(*at(8)));
}

TEST(XJSONObjectCache, DocumentsDoNotShareObjects) {
    XJSONRef<XJSONValue> first = xjson_parse("[\"same\"]");
    XJSONRef<XJSONValue> second = xjson_parse("[\"same\"]");
    EXPECT_NE(first->asArray()->objectAtIndex(0), second->asArray()->objectAtIndex(0));
}

// The probing, ageing and replacement rules, driven directly: the tokens below have the same
// length and a made-up common hash, so they all probe the same four slots.
class ObjectCacheSlots : public testing::Test {
protected:
    static constexpr uint64_t kHash = 77;
    using Kind = XJSONObjectCache::TokenKind;

    ObjectCacheSlots() {
        // Token texts need readable bytes behind them, as in a parse buffer.
        text_ = "t0t1t2t3t4t5t6t7t8t9";
        text_.append(16, '\0');
        for (int i = 0; i < 10; ++i) {
            objects_.push_back(XJSONNumber::integer(i));
        }
    }

    XJSONValue *find(int token) { return cache_.find(Kind::String, tokenText(token), 2, kHash); }
    // A miss followed by remembering the token's object, as the parser does.
    void add(int token) {
        ASSERT_EQ(find(token), nullptr) << "t" << token;
        cache_.remember(objects_[token].get());
    }
    void remember(int token) { cache_.remember(objects_[token].get()); }
    XJSONValue *object(int token) { return objects_[token].get(); }

    const char *tokenText(int i) const { return text_.data() + 2 * i; }

    std::string text_;
    std::vector<XJSONRef<XJSONNumber>> objects_;
    XJSONObjectCache cache_;
};

TEST_F(ObjectCacheSlots, FourProbeSlotsHoldFourTokens) {
    for (int token = 0; token < 4; ++token) {
        add(token);
    }
    for (int token = 0; token < 4; ++token) {
        EXPECT_EQ(find(token), object(token)) << "t" << token;
    }
}

TEST_F(ObjectCacheSlots, AFifthTokenReplacesTheFirstSlotOfAgeZero) {
    for (int token = 0; token < 4; ++token) {
        add(token);
    }
    EXPECT_EQ(find(0), object(0));  // t0 (first probe slot) ages to 1
    add(4);                         // so t1's slot, the second probe, is replaced
    EXPECT_EQ(find(4), object(4));
    EXPECT_EQ(find(1), nullptr);
    EXPECT_EQ(find(0), object(0));
    EXPECT_EQ(find(2), object(2));
    EXPECT_EQ(find(3), object(3));
}

TEST_F(ObjectCacheSlots, SlotsInUseAgeBeforeTheyAreReplaced) {
    for (int token = 0; token < 4; ++token) {
        add(token);
    }
    // Last slot first: a lookup that passes a slot in use halves its age, unless an earlier
    // probe slot of age 0 was already chosen for replacement. So every slot ends at age 1.
    for (int token = 3; token >= 0; --token) {
        EXPECT_EQ(find(token), object(token));
    }
    // The first miss only halves the four ages, so t5 finds no slot and stays uncached ...
    add(5);
    ASSERT_EQ(find(5), nullptr);
    // ... and the second miss takes the first probe slot, now of age 0.
    remember(5);
    EXPECT_EQ(find(5), object(5));
    EXPECT_EQ(find(0), nullptr);
    EXPECT_EQ(find(1), object(1));
}

}  // namespace
