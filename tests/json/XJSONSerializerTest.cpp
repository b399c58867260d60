/*
 * Checks xjson_serialize by building values, either by hand through the helpers below or with
 * xjson_parse, and comparing the written text as a std::string, where an empty optional becomes
 * the text NONE. The table suites cover number formatting, literals, empty and ordered
 * collections, string escaping, and the values that are written as null or refused outright. The
 * standalone tests check the limits the serializer shares with XJSONParser (number length and
 * nesting depth), the slot order used for parsed dictionaries, and that written text parses back
 * to an equal value.
 */
#include "json/XJSONSerializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "JSONTestSupport.h"
#include "json/XJSONParser.h"

namespace {

// Short builders so each table case reads like a literal tree of values.
XJSONRef<XJSONValue> string(std::string_view text) {
    return XJSONString::make(text);
}
XJSONRef<XJSONValue> integer(int64_t value) {
    return XJSONNumber::integer(value);
}
XJSONRef<XJSONValue> real(double value) {
    return XJSONNumber::real(value);
}

// Elements are added in list order, which is the order the serialized array shows; a nullptr
// element goes to addObject as it is and is written as null.
XJSONRef<XJSONValue> arrayOf(std::initializer_list<XJSONRef<XJSONValue>> elements) {
    XJSONRef<XJSONMutableArray> array = XJSONMutableArray::make();
    for (const XJSONRef<XJSONValue> &element : elements) {
        array->addObject(element);
    }
    return array;
}

// Keys are set in list order, and for a hand-built dictionary that insertion order is the order
// the serializer writes.
XJSONRef<XJSONValue> dictionaryOf(
    std::initializer_list<std::pair<const char *, XJSONRef<XJSONValue>>> pairs) {
    XJSONRef<XJSONMutableDictionary> dictionary = XJSONMutableDictionary::make();
    for (const auto &[key, object] : pairs) {
        dictionary->setObject(key, object);
    }
    return dictionary;
}

// Turns a refused serialization into NONE so that success and refusal compare the same way in a
// single EXPECT_EQ.
std::string serialized(const XJSONValue &value) {
    std::optional<XString> text = xjson_serialize(value);
    return text ? std::string(text->view()) : "NONE";
}

// One table row: make builds a fresh value on each run, and expected is either the exact text or
// NONE.
struct SerializeCase {
    const char *name;
    std::function<XJSONRef<XJSONValue>()> make;
    std::string expected;  // or NONE
};

// The gtest printing hook, so a failing row is reported by its name instead of as raw struct
// bytes.
void PrintTo(const SerializeCase &c, std::ostream *out) {
    *out << c.name;
}

class SerializeTable : public testing::TestWithParam<SerializeCase> {};

// Builds the value through make and compares the whole written text.
TEST_P(SerializeTable, WritesExpectedText) {
    EXPECT_EQ(serialized(*GetParam().make()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, SerializeTable,
    testing::Values(
        SerializeCase{"real_with_eight_decimals",
                      [] {
                          // Even a value with one decimal, such as 1.5, is written with all eight
                          // decimals.
                          return dictionaryOf({{"a", real(1.5)}});
                      },
                      "{\"a\":1.50000000}"},
        SerializeCase{"reals_rounded",
                      [] {
                          // 123456789.123456789 is rounded at the eighth decimal: 1234567 followed
                          // by 89 rounds up to 12345679.
                          return arrayOf({real(0.1), real(-0.5), real(123456789.123456789)});
                      },
                      "[0.10000000,-0.50000000,123456789.12345679]"},
        SerializeCase{"large_real_in_full", [] { return arrayOf({real(1e20)}); },
                      "[100000000000000000000.00000000]"},
        SerializeCase{"integers",
                      [] {
                          // The int64 minimum has no positive int64 counterpart, yet it must still
                          // come out in full.
                          return arrayOf({integer(0), integer(-5),
                                          integer(std::numeric_limits<int64_t>::min())});
                      },
                      "[0,-5,-9223372036854775808]"},
        SerializeCase{"literals",
                      [] {
                          return arrayOf({XJSONBoolean::from(true), XJSONBoolean::from(false),
                                          XJSONNull::shared()});
                      },
                      "[true,false,null]"},
        SerializeCase{"empty_collections",
                      [] {
                          // An empty array and an empty dictionary each write only their brackets.
                          return arrayOf({arrayOf({}), dictionaryOf({})});
                      },
                      "[[],{}]"},
        SerializeCase{"insertion_order_of_hand_built_dictionary",
                      [] {
                          // The keys come out as b, a, c, not sorted, and the empty string value
                          // writes as two quote marks.
                          return dictionaryOf(
                              {{"b", integer(1)}, {"a", arrayOf({integer(2)})}, {"c", string("")}});
                      },
                      "{\"b\":1,\"a\":[2],\"c\":\"\"}"},
        SerializeCase{"null_reference_added_as_null", [] { return arrayOf({nullptr}); },
                      "[null]"}));

INSTANTIATE_TEST_SUITE_P(
    Strings, SerializeTable,
    testing::Values(
        SerializeCase{"non_ascii_as_utf16_escape", [] { return arrayOf({string("\xC3\xA9")}); },
                      "[\"\\u00e9\"]"},
        SerializeCase{"three_byte_character", [] { return arrayOf({string("\xE4\xB8\xAD")}); },
                      "[\"\\u4e2d\"]"},
        SerializeCase{"outside_bmp_as_surrogates",
                      [] { return arrayOf({string("\xF0\x9F\x98\x80")}); }, "[\"\\ud83d\\ude00\"]"},
        SerializeCase{"slash_escaped", [] { return arrayOf({string("a/b")}); }, "[\"a\\/b\"]"},
        SerializeCase{"quote_and_backslash", [] { return arrayOf({string("\"\\")}); },
                      "[\"\\\"\\\\\"]"},
        SerializeCase{"named_control_escapes", [] { return arrayOf({string("\b\t\n\f\r")}); },
                      "[\"\\b\\t\\n\\f\\r\"]"},
        SerializeCase{"other_control_raw", [] { return arrayOf({string("\x01\x1F\x7F")}); },
                      "[\"\x01\x1F\x7F\"]"},
        // Written raw, a zero byte would end the text for the reader.
        SerializeCase{"zero_escaped", [] { return arrayOf({string(std::string_view("a\0b", 3))}); },
                      "[\"a\\u0000b\"]"},
        SerializeCase{"ill_formed_utf8_as_replacement", [] { return arrayOf({string("\xFF")}); },
                      "[\"\\ufffd\"]"},
        SerializeCase{"key_escaped",
                      [] {
                          // Keys go through the same escaping as values, so both the two-byte
                          // character and the slash are escaped.
                          return dictionaryOf({{"\xC3\xA9/", integer(1)}});
                      },
                      "{\"\\u00e9\\/\":1}"}));

// Text the parser could not read back would make a whole saved document unreadable.
INSTANTIATE_TEST_SUITE_P(
    Unreadable, SerializeTable,
    testing::Values(
        SerializeCase{"infinity_as_null",
                      [] { return arrayOf({real(std::numeric_limits<double>::infinity())}); },
                      "[null]"},
        SerializeCase{"nan_as_null", [] { return arrayOf({real(std::nan(""))}); }, "[null]"},
        SerializeCase{"real_beyond_number_length_as_null", [] { return arrayOf({real(1e300)}); },
                      "[null]"},
        SerializeCase{"root_string", [] { return string("a"); }, "NONE"},
        SerializeCase{"root_number", [] { return integer(1); }, "NONE"},
        SerializeCase{"root_null", [] { return XJSONRef<XJSONValue>(XJSONNull::shared()); },
                      "NONE"}));

TEST(XJSONSerializer, RealsUpToNumberLengthAreWritten) {
    // 118 digits, the point and eight decimals: exactly the longest number the parser takes.
    double longest = std::pow(10.0, 117);
    // With one digit fewer than the refused case below, this is the longest real the serializer
    // still writes.
    std::string text = serialized(*arrayOf({real(longest)}));
    // The 2 taken off is the array's brackets, so what remains is the length of the number alone.
    EXPECT_EQ(text.size() - 2, XJSONParser::kMaxNumberLength);
    XJSONRef<XJSONValue> back = xjson_parse(text);
    ASSERT_TRUE(back);
    // The value parses back exactly, so writing and reading at the limit loses nothing.
    EXPECT_EQ(back->asArray()->objectAtIndex(0)->asNumber()->realValue(), longest);
    // One more integer digit takes the text past kMaxNumberLength, so the same array writes null
    // instead.
    EXPECT_EQ(serialized(*arrayOf({real(longest * 10)})), "[null]");
}

TEST(XJSONSerializer, DepthIsBoundedLikeTheParser) {
    // Wraps the integer 1 in depth single-element arrays.
    auto deep = [](int depth) {
        XJSONRef<XJSONValue> value = integer(1);
        for (int i = 0; i < depth; ++i) {
            value = arrayOf({value});
        }
        return value;
    };
    // kMaxDepth levels are written in full; nested comes from the support header, and the 1 goes
    // in after the first kMaxDepth characters.
    EXPECT_EQ(serialized(*deep(XJSONParser::kMaxDepth)),
              nested(XJSONParser::kMaxDepth, false).insert(XJSONParser::kMaxDepth, "1"));
    // One level more refuses the whole document rather than cutting it short.
    EXPECT_EQ(serialized(*deep(XJSONParser::kMaxDepth + 1)), "NONE");
}

TEST(XJSONSerializer, ParsedDictionaryIsWrittenInSlotOrder) {
    // The source order is a to e, but a parsed dictionary is written in the order of its
    // hash-table slots.
    XJSONRef<XJSONValue> root = xjson_parse("{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5}");
    ASSERT_TRUE(root);
    const XJSONDictionary &dictionary = *root->asDictionary();
    std::vector<XJSONString *> keys(dictionary.count());
    // A null objects buffer makes getObjects fill only the keys, in slot order.
    dictionary.getObjects(nullptr, keys.data());
    std::string expected = "{";
    for (const XJSONString *key : keys) {
        // substr(1) drops describe's leading type letter (i for an integer), leaving the plain
        // number the serializer writes.
        expected += (expected.size() > 1 ? ",\"" : "\"") + std::string(key->view()) +
                    "\":" + describe(*dictionary.objectForKey(*key)).substr(1);
    }
    EXPECT_EQ(serialized(*root), expected + "}");
}

TEST(XJSONSerializer, LongStringsSurviveTheRoundTrip) {
    // Longer than the in-place output buffer and than one escaping stretch, with characters of
    // every length across the stretch boundaries.
    std::string text;
    while (text.size() < 20000) {
        // Each repetition mixes one-, two-, three- and four-byte characters with a slash, a quote
        // and a newline, all of which get escaped, and repeats until the text passes 20000 bytes.
        text += "ab\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80/\"\n";
    }
    XJSONRef<XJSONValue> value = arrayOf({string(text)});
    std::optional<XString> written = xjson_serialize(*value);
    ASSERT_TRUE(written);
    XJSONRef<XJSONValue> back = xjson_parse(written->view());
    ASSERT_TRUE(back);
    // isEqual compares content, so every escape and surrogate pair must decode back to the
    // original UTF-8 bytes.
    EXPECT_TRUE(back->isEqual(*value));
}

TEST(XJSONSerializer, PlaylistSurvivesTheRoundTrip) {
    // 200 song entries shaped like a playlist answer, with escaped slashes, raw and escaped
    // non-ASCII text, integers, reals and an empty string.
    std::string answer = "{\"r\":0,\"song\":[";
    for (int i = 0; i < 200; ++i) {
        answer += (i ? "," : "") + std::string("{\"album\":\"\\/subject\\/") + std::to_string(i) +
                  "\\/\",\"artist\":\"\xE9\x99\x88\",\"title\":\"\\u65c5\\u884c\","
                  "\"length\":" +
                  std::to_string(120 + i) + ",\"like\":" + (i % 3 ? "0" : "1") +
                  ",\"rating_avg\":4." + std::to_string(i % 10) + ",\"subtype\":\"\"}";
    }
    XJSONRef<XJSONValue> original = xjson_parse(answer + "]}");
    ASSERT_TRUE(original);
    std::optional<XString> written = xjson_serialize(*original);
    ASSERT_TRUE(written);
    XJSONRef<XJSONValue> back = xjson_parse(written->view());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*original));
    // Checking the count separately catches a parse of the original that lost entries, which
    // isEqual alone would miss because both sides would match.
    EXPECT_EQ(back->asDictionary()->objectForKey("song")->asArray()->count(), 200u);
}

}  // namespace

TEST(XJSONSerializer, ParsedExponentsAreWrittenAsEightDecimalReals) {
    // 1e400 overflows to infinity when parsed, which is why it comes out as null.
    XJSONRef<XJSONValue> parsedValue = xjson_parse("[1.5E-3,-2e+10,4.25e0,1e-9,1e400]");
    ASSERT_TRUE(parsedValue);
    std::optional<XString> written = xjson_serialize(*parsedValue);
    ASSERT_TRUE(written);
    // Below the eighth decimal a value reads back as zero; an infinity cannot be written.
    EXPECT_EQ(written->view(), "[0.00150000,-20000000000.00000000,4.25000000,0.00000000,null]");
    // parsed from the support header describes the re-read text: 1e-9 comes back as r0 and the
    // infinity as n.
    EXPECT_EQ(parsed(std::string(written->view())), "[r0.0015,r-20000000000,r4.25,r0,n]");
}
