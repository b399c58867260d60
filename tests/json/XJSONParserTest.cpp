/*
 * Table-driven tests of xjson_parse. Each case gives a text and the describe() string its root
 * must produce, or "FAIL" when no root comes back. The tables pin down where the parser is more
 * lenient than strict JSON: missing or trailing commas, leading zeros and text after the root.
 * They also show where it is stricter: the root kind, a number-length limit and a depth limit. The
 * standalone tests cover those limits, large collections, shared constant objects and failure on
 * every truncated prefix.
 */
#include "json/XJSONParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "JSONTestSupport.h"

namespace {

struct ParseCase {
    const char *name;
    std::string text;
    const char *expected;  // describe() of the root, or FAIL
};

// Google Test prints a parameter through PrintTo when it reports a failure, so the case name
// appears instead of a raw byte dump of the struct.
void PrintTo(const ParseCase &c, std::ostream *out) {
    *out << c.name;
}

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, GivesExpectedValue) {
    EXPECT_EQ(parsed(GetParam().text), GetParam().expected);
}

// A missing comma between elements or pairs is accepted, and so is one trailing comma. A comma
// before the first element, or two in a row, fails, and a repeated key keeps its later value. Only
// space, tab, CR and LF separate tokens, so a control byte or a form feed there fails.
INSTANTIATE_TEST_SUITE_P(
    Structure, ParseTable,
    testing::Values(ParseCase{"empty_dictionary", "{}", "{}"}, ParseCase{"empty_array", "[]", "[]"},
                    ParseCase{"elements_without_comma", "[1 2]", "[i1,i2]"},
                    ParseCase{"one_trailing_comma", "[1,]", "[i1]"},
                    ParseCase{"comma_first", "[,1]", "FAIL"},
                    ParseCase{"two_commas", "[1,,2]", "FAIL"},
                    // Commas are counted against elements, not placed between them.
                    ParseCase{"as_many_commas_as_elements", "[1 2,,]", "[i1,i2]"},
                    ParseCase{"more_commas_than_elements", "[1,,]", "FAIL"},
                    ParseCase{"nested", "[[1],{\"a\":[true,false,null]}]",
                              "[[i1],{\"a\":[t,f,n]}]"},
                    ParseCase{"pairs_without_comma", "{\"a\":1 \"b\":2}", "{\"a\":i1,\"b\":i2}"},
                    ParseCase{"duplicate_key_keeps_second", "{\"a\":1,\"a\":2}", "{\"a\":i2}"},
                    ParseCase{"number_key", "{1:2}", "FAIL"},
                    ParseCase{"dictionary_trailing_comma", "{\"a\":1,}", "{\"a\":i1}"},
                    ParseCase{"dictionary_comma_first", "{,\"a\":1}", "FAIL"},
                    ParseCase{"missing_colon", "{\"a\" 1}", "FAIL"},
                    ParseCase{"missing_value", "{\"a\":}", "FAIL"},
                    ParseCase{"colon_in_array", "[1:2]", "FAIL"},
                    ParseCase{"empty_key", "{\"\":1}", "{\"\":i1}"},
                    ParseCase{"whitespace", " \t\r\n[ 1 ,\n\t2 ] ", "[i1,i2]"},
                    ParseCase{"control_byte_between_tokens", "[1,\x01 2]", "FAIL"},
                    ParseCase{"form_feed_between_tokens", "[1,\f2]", "FAIL"}));

// Only an array or a dictionary can be the root. Once the root closes, the rest of the text is not
// examined, so a zero byte or an unclosed "[" after it is ignored. A zero byte inside the root
// fails.
INSTANTIATE_TEST_SUITE_P(
    Root, ParseTable,
    testing::Values(ParseCase{"bare_string", "\"a\"", "FAIL"},
                    ParseCase{"bare_number", "1", "FAIL"},
                    ParseCase{"bare_literal", "true", "FAIL"}, ParseCase{"empty_text", "", "FAIL"},
                    ParseCase{"only_whitespace", "  \n", "FAIL"},
                    ParseCase{"text_after_root_ignored", "[1] and more {", "[i1]"},
                    ParseCase{"zero_byte_after_root", std::string("[1]\0[", 5), "[i1]"},
                    ParseCase{"unclosed_array", "[1,2", "FAIL"},
                    ParseCase{"unclosed_dictionary", "{\"a\":1", "FAIL"},
                    ParseCase{"unclosed_key", "{\"a", "FAIL"},
                    ParseCase{"zero_byte_inside", std::string("[1,\0 2]", 7), "FAIL"}));

// Integers may have leading zeros and clamp to the int64_t range instead of failing, so twenty
// nines give INT64_MAX. A point makes the number real and needs a digit on at least one side: "1."
// and "-.5" parse, while ".5", "-." and a leading "+" fail. "-0" is the integer 0, but "-0.0" is a
// real that keeps its sign. A letter straight after the digits fails the token.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ParseTable,
    testing::Values(
        ParseCase{"leading_zeros", "[007]", "[i7]"}, ParseCase{"trailing_point", "[1.]", "[r1]"},
        ParseCase{"minus_point", "[-.5]", "[r-0.5]"},
        ParseCase{"real", "[3.25,-12.5]", "[r3.25,r-12.5]"},
        ParseCase{"negative_zero_integer", "[-0]", "[i0]"},
        ParseCase{"negative_zero_real", "[-0.0]", "[r-0]"},
        ParseCase{"leading_plus", "[+1]", "FAIL"}, ParseCase{"lone_minus", "[-]", "FAIL"},
        ParseCase{"minus_point_only", "[-.]", "FAIL"}, ParseCase{"leading_point", "[.5]", "FAIL"},
        ParseCase{"two_points", "[1.2.3]", "FAIL"}, ParseCase{"runs_into_end", "[12", "FAIL"},
        ParseCase{"largest_integer", "[9223372036854775807]", "[i9223372036854775807]"},
        ParseCase{"smallest_integer", "[-9223372036854775808]", "[i-9223372036854775808]"},
        ParseCase{"saturates_high", "[99999999999999999999]", "[i9223372036854775807]"},
        ParseCase{"saturates_low", "[-99999999999999999999]", "[i-9223372036854775808]"},
        ParseCase{"number_then_word", "[12abc]", "FAIL"}));

// A number may end in an exponent; it is then a real however it is written.
INSTANTIATE_TEST_SUITE_P(
    Exponents, ParseTable,
    testing::Values(
        ParseCase{"integer_mantissa", "[1e5]", "[r100000]"},
        ParseCase{"capital_e_negative", "[1.5E-3]", "[r0.0015]"},
        ParseCase{"negative_explicit_plus", "[-2e+10]", "[r-20000000000]"},
        ParseCase{"zero", "[0e1]", "[r0]"}, ParseCase{"trailing_point", "[1.e2]", "[r100]"},
        ParseCase{"minus_point", "[-.5e1]", "[r-5]"},
        ParseCase{"leading_zeros_in_exponent", "[5e007]", "[r50000000]"},
        ParseCase{"as_dictionary_value", "{\"rating\":4.5e0}", "{\"rating\":r4.5}"},
        ParseCase{"same_token_twice", "[2E2,2E2,2e2]", "[r200,r200,r200]"},
        // Beyond a double's range: what strtod gives, an infinity or a zero of the sign.
        ParseCase{"too_large", "[1e400,-1e400]", "[rinf,r-inf]"},
        ParseCase{"too_small", "[1e-400,-1e-400]", "[r0,r-0]"}, ParseCase{"bare_e", "[1e]", "FAIL"},
        ParseCase{"sign_without_digits", "[1e+]", "FAIL"},
        ParseCase{"minus_without_digits", "[1E-]", "FAIL"},
        ParseCase{"no_mantissa", "[-e5]", "FAIL"}, ParseCase{"only_exponent", "[e5]", "FAIL"},
        ParseCase{"second_exponent", "[1e5e5]", "FAIL"},
        ParseCase{"point_in_exponent", "[1e5.5]", "FAIL"},
        ParseCase{"two_signs", "[1e+-5]", "FAIL"},
        ParseCase{"exponent_after_space", "[1 e5]", "FAIL"},
        ParseCase{"runs_into_end", "[1e5", "FAIL"}));

// A literal must match exactly in lower case, so "tru" and "True" fail. "nullx" fails because "x"
// cannot start the next token.
INSTANTIATE_TEST_SUITE_P(Literals, ParseTable,
                         testing::Values(ParseCase{"literals", "[true,false,null]", "[t,f,n]"},
                                         // The byte after a literal is left to the next token.
                                         ParseCase{"adjacent_literals", "[truefalse]", "[t,f]"},
                                         ParseCase{"literal_then_letter", "[nullx]", "FAIL"},
                                         ParseCase{"short_literal", "[tru]", "FAIL"},
                                         ParseCase{"capitalised_literal", "[True]", "FAIL"}));

INSTANTIATE_TEST_SUITE_P(
    Strings, ParseTable,
    testing::Values(
        ParseCase{"raw_tab_kept", "[\"a\tb\"]", "[\"a\\x09b\"]"},
        ParseCase{"raw_line_feed_kept", "[\"a\nb\"]", "[\"a\\x0Ab\"]"},
        ParseCase{"simple_escapes", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]",
                  "[\"\"\\x5C/\\x08\\x0C\\x0A\\x0D\\x09\"]"},
        ParseCase{"unknown_escape", "[\"\\x\"]", "FAIL"},
        ParseCase{"escape_at_end", "[\"\\", "FAIL"},
        ParseCase{"surrogate_pair", "[\"\\ud83d\\ude00\"]", "[\"\\xF0\\x9F\\x98\\x80\"]"},
        ParseCase{"uppercase_hex", "[\"\\uD83D\\uDE00\"]", "[\"\\xF0\\x9F\\x98\\x80\"]"},
        ParseCase{"lone_low_surrogate", "[\"\\ude00\"]", "FAIL"},
        ParseCase{"high_surrogate_then_character", "[\"\\ud83dx\"]", "FAIL"},
        ParseCase{"high_surrogate_then_other_escape", "[\"\\ud83d\\u0041\"]", "FAIL"},
        ParseCase{"high_surrogate_at_end", "[\"\\ud83d\"]", "FAIL"},
        ParseCase{"u_ffff", "[\"\\uffff\"]", "[\"\\xEF\\xBF\\xBF\"]"},
        ParseCase{"two_byte_escape", "[\"\\u00e9\"]", "[\"\\xC3\\xA9\"]"},
        ParseCase{"one_byte_escape", "[\"\\u0041\"]", "[\"A\"]"},
        ParseCase{"escaped_zero", "[\"a\\u0000b\"]", "[\"a\\x00b\"]"},
        ParseCase{"short_hex", "[\"\\u12\"]", "FAIL"},
        ParseCase{"bad_hex", "[\"\\u12G4\"]", "FAIL"},
        ParseCase{"raw_utf8_kept", "[\"\xC3\xA9\xE4\xB8\xAD\"]", "[\"\\xC3\\xA9\\xE4\\xB8\\xAD\"]"},
        ParseCase{"empty", "[\"\"]", "[\"\"]"}, ParseCase{"unterminated", "[\"abc", "FAIL"},
        ParseCase{"zero_byte_in_string", std::string("[\"a\0b\"]", 7), "FAIL"}));

// Bytes that are not UTF-8 cannot become UTF-16 when written back; each maximal ill-formed part
// reads as U+FFFD instead of failing the whole reply.
INSTANTIATE_TEST_SUITE_P(
    IllFormedUTF8, ParseTable,
    testing::Values(ParseCase{"stray_byte",
                              "[\"a\xFF"
                              "b\"]",
                              "[\"a\\xEF\\xBF\\xBDb\"]"},
                    ParseCase{"truncated_sequence", "[\"\xE4\xB8\"]", "[\"\\xEF\\xBF\\xBD\"]"},
                    ParseCase{"encoded_surrogate", "[\"\xED\xA0\x80\"]",
                              "[\"\\xEF\\xBF\\xBD\\xEF\\xBF\\xBD\\xEF\\xBF\\xBD\"]"},
                    ParseCase{"overlong", "[\"\xC0\xAF\"]", "[\"\\xEF\\xBF\\xBD\\xEF\\xBF\\xBD\"]"},
                    ParseCase{"with_escape", "[\"\\n\xFF\"]", "[\"\\x0A\\xEF\\xBF\\xBD\"]"},
                    ParseCase{"as_key", "{\"\xFF\":1}", "{\"\\xEF\\xBF\\xBD\":i1}"}));

// A number token may be up to 127 characters, counting sign, point and exponent. 127 ones saturate
// to INT64_MAX and 128 ones fail. With a leading minus, 127 ones also make 128 characters. The
// real case is "0." plus 124 zeros plus "5", exactly 127.
TEST(XJSONParser, NumberTokensUpTo127CharactersParse) {
    std::string digits127(127, '1');
    EXPECT_EQ(parsed("[" + digits127 + "]"), "[i9223372036854775807]");
    std::string real127 = "0." + std::string(124, '0') + "5";
    ASSERT_EQ(real127.size(), 127u);
    EXPECT_EQ(parsed("[" + real127 + "]"), "[r4.9999999999999997e-125]");
    EXPECT_EQ(parsed("[" + std::string(128, '1') + "]"), "FAIL");
    EXPECT_EQ(parsed("[-" + std::string(127, '1') + "]"), "FAIL");
    // The limit counts the exponent's characters too.
    std::string exponent127 = std::string(123, '1') + "e-99";
    // 123 ones plus "e-99" make 127 characters, about 1.11e122 × 1e-99 ≈ 1.11e23. One more
    // exponent digit makes 128 and fails.
    EXPECT_EQ(parsed("[" + exponent127 + "]"), "[r1.1111111111111111e+23]");
    EXPECT_EQ(parsed("[" + exponent127 + "9]"), "FAIL");
}

TEST(XJSONParser, NestingUpTo512LevelsParses) {
    for (bool dictionaries : {false, true}) {
        SCOPED_TRACE(dictionaries ? "dictionaries" : "arrays");
        // Exactly kMaxDepth levels parse for both arrays and dictionaries, and one more level
        // fails.
        EXPECT_TRUE(xjson_parse(nested(XJSONParser::kMaxDepth, dictionaries)));
        EXPECT_FALSE(xjson_parse(nested(XJSONParser::kMaxDepth + 1, dictionaries)));
    }
    // Far deeper than any stack could take if the depth were not bounded.
    EXPECT_FALSE(xjson_parse(std::string(1000000, '[')));
}

// Short texts start with small memory blocks, so large collections in them take the paths where
// a collection outgrows the block it would be carved from.
TEST(XJSONParser, CollectionsOfEverySizeParse) {
    // The sizes straddle 16 and reach 70000. Every element is followed by a comma, so each text
    // ends in ",]" or ",}", which the one-trailing-comma rule accepts.
    for (int n : {1, 15, 16, 17, 100, 300, 1000, 5000, 70000}) {
        SCOPED_TRACE(n);
        std::string array = "[";
        std::string dictionary = "{";
        for (int i = 0; i < n; ++i) {
            array += "0,";
            dictionary += "\"" + std::to_string(i) + "\":0,";
        }
        XJSONRef<XJSONValue> arrayRoot = xjson_parse(array + "]");
        ASSERT_TRUE(arrayRoot);
        EXPECT_EQ(arrayRoot->asArray()->count(), static_cast<uint64_t>(n));
        XJSONRef<XJSONValue> dictionaryRoot = xjson_parse(dictionary + "}");
        ASSERT_TRUE(dictionaryRoot);
        EXPECT_EQ(dictionaryRoot->asDictionary()->count(), static_cast<uint64_t>(n));
        // Besides the count, looking up the last key added checks that lookup still reaches the
        // final entry.
        EXPECT_TRUE(dictionaryRoot->asDictionary()->objectForKey(std::to_string(n - 1)));
    }
}

// An empty dictionary has count 0 and gives nullptr for any key, the empty key included.
TEST(XJSONParser, LookupsInEmptyDictionaryGiveNull) {
    XJSONRef<XJSONValue> root = xjson_parse("{}");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->asDictionary()->count(), 0u);
    EXPECT_EQ(root->asDictionary()->objectForKey("a"), nullptr);
    EXPECT_EQ(root->asDictionary()->objectForKey(""), nullptr);
}

// The three literals and the empty string come back as the very objects that XJSONBoolean::from,
// XJSONNull::shared and XJSONString::empty return, so plain pointer comparison holds.
TEST(XJSONParser, ConstantsAreShared) {
    XJSONRef<XJSONValue> root = xjson_parse("[true,false,null,\"\"]");
    ASSERT_TRUE(root);
    const XJSONArray &array = *root->asArray();
    EXPECT_EQ(array.objectAtIndex(0), XJSONBoolean::from(true).get());
    EXPECT_EQ(array.objectAtIndex(1), XJSONBoolean::from(false).get());
    EXPECT_EQ(array.objectAtIndex(2), XJSONNull::shared().get());
    EXPECT_EQ(array.objectAtIndex(3), XJSONString::empty().get());
}

// Every prefix of a document, handed over in a block of exactly its size: under ASan any read
// past the text (the parse must work on its own padded copy) or leak of a failed parse fails.
TEST(XJSONParser, EveryPrefixFailsCleanly) {
    // The document mixes escapes, a surrogate pair, raw UTF-8, reals, booleans, null and empty
    // collections. Only its final byte closes the root, so every shorter prefix leaves the root
    // open and must fail.
    const std::string document =
        "{\"r\":0,\"song\":[{\"title\":\"\\u65c5\\ud83d\\ude00 \xE4\xB8\xAD\",\"length\":215,"
        "\"rating_avg\":4.5,\"like\":true,\"album\":\"\\/subject\\/1\\/\",\"x\":[null,false,"
        "-7,[],{}]}]}";
    ASSERT_TRUE(xjson_parse(document));
    for (size_t length = 0; length < document.size(); ++length) {
        // A zero-length prefix still gets a one-byte block, but the view handed to the parser has
        // length 0.
        std::unique_ptr<char[]> exact(new char[length ? length : 1]);
        memcpy(exact.get(), document.data(), length);
        EXPECT_FALSE(xjson_parse(std::string_view(exact.get(), length))) << "length " << length;
    }
}

}  // namespace
