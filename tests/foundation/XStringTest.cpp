/*
 * Tests XString, a byte string whose copies share one buffer until one of them is written through
 * charRef. It covers sharing and detaching, empty strings, embedded zero bytes, and number
 * formatting and parsing that ignore the locale. It also checks substring, trim, remove and insert
 * with out-of-range arguments, appending, search, case conversion, bytewise comparison, and
 * reference counting under concurrent copies.
 */
#include "foundation/XString.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/CommaDecimalLocale.h"

TEST(XString, CopySharesUntilWritten) {
    XString original("radio");
    XString copy = original;
    EXPECT_TRUE(copy.sharesBufferWith(original));

    copy.charRef(0) = 'R';
    EXPECT_EQ(original, "radio");
    EXPECT_EQ(copy, "Radio");
    EXPECT_FALSE(copy.sharesBufferWith(original));
}

TEST(XString, EmptyStringsOwnNoBufferButReadAsEmpty) {
    XString empty;
    EXPECT_STREQ(empty.cString(), "");
    EXPECT_EQ(XString("", 0).length(), 0);
    // A negative length yields an empty string.
    EXPECT_EQ(XString("abc", -1).length(), 0);
    EXPECT_TRUE(XString() == XString(""));
    EXPECT_LT(XString(), XString("a"));
    EXPECT_GT(XString("a"), "");
}

TEST(XString, KeepsBytesAfterEmbeddedText) {
    XString s("a\0b", 3);
    EXPECT_EQ(s.length(), 3);
    EXPECT_EQ(s.charAt(2), 'b');
    // The length comes from the argument, not the first zero byte, and cString still has a
    // terminator after the last byte.
    EXPECT_EQ(s.cString()[3], '\0');
}

TEST(XString, FormatsNumbers) {
    struct Case {
        XString value;
        const char *text;
    };
    const Case cases[] = {
        {XString(int32_t{-7}), "-7"}, {XString(int32_t{0}), "0"}, {XString(2.0), "2.0"},
        {XString(3.0), "3.0"},        {XString(0.5), "0.5"},      {XString(-1.25), "-1.25"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.value, c.text);
        EXPECT_EQ(c.value.length(), static_cast<int32_t>(strlen(c.text)));
    }
}

TEST(XString, Substrings) {
    const XString s("abcdef");
    struct Case {
        int32_t start, count;
        const char *expected;
    };
    // The start is clamped to 0 and the count shrinks by the amount clamped off, so (-2,5) becomes
    // (0,3), "abc", and (-10,3) leaves nothing. A start at the length or a negative count gives
    // empty, and counts past the end are cut.
    const Case cases[] = {
        {-2, 5, "abc"}, {6, 1, ""},  {2, 2, "cd"}, {0, 100, "abcdef"},
        {1, -1, ""},    {5, 9, "f"}, {-10, 3, ""}, {0, 6, "abcdef"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(s.substring(c.start, c.count), c.expected) << c.start << "," << c.count;
    }
    EXPECT_EQ(s.left(2), "ab");
    EXPECT_EQ(s.left(-1), "");
    // When left or right covers the whole string, the result shares the buffer instead of copying
    // it.
    EXPECT_TRUE(s.left(10).sharesBufferWith(s));
    EXPECT_EQ(s.right(2), "ef");
    EXPECT_EQ(s.right(-1), "");
    EXPECT_TRUE(s.right(6).sharesBufferWith(s));
}

TEST(XString, Trims) {
    struct Case {
        const char *text;
        const char *left, *right, *both;
    };
    const Case cases[] = {
        {"//a/b//", "a/b//", "//a/b", "a/b"},
        {"////", "", "", ""},
        {"a", "a", "a", "a"},
        {"", "", "", ""},
    };
    // Each trim strips every leading and/or trailing '/', so a string of only slashes trims to
    // empty.
    for (const Case &c : cases) {
        const XString s(c.text);
        EXPECT_EQ(s.trimmedLeft('/'), c.left) << c.text;
        EXPECT_EQ(s.trimmedRight('/'), c.right) << c.text;
        EXPECT_EQ(s.trimmed('/'), c.both) << c.text;
    }
}

TEST(XString, RemovesRanges) {
    struct Case {
        int32_t start, count;
        const char *expected;
    };
    // remove clamps the same way: (-1,3) becomes (0,2) and leaves "cdef", while (-5,2) lies wholly
    // before 0 and removes nothing. (4,10) is cut at the end; start 6 or count 0 changes nothing.
    const Case cases[] = {
        {1, 2, "adef"},   {-1, 3, "cdef"},   {4, 10, "abcd"}, {6, 1, "abcdef"},
        {2, 0, "abcdef"}, {-5, 2, "abcdef"}, {0, 6, ""},
    };
    for (const Case &c : cases) {
        XString s("abcdef");
        s.remove(c.start, c.count);
        EXPECT_EQ(s, c.expected) << c.start << "," << c.count;
    }
}

TEST(XString, InsertsAtClampedPosition) {
    struct Case {
        int32_t position;
        const char *expected;
    };
    // Positions below 0 insert at the front, and positions past the length insert at the end.
    const Case cases[] = {{-3, "XYabc"}, {0, "XYabc"}, {1, "aXYbc"}, {3, "abcXY"}, {9, "abcXY"}};
    for (const Case &c : cases) {
        XString s("abc");
        s.insert(c.position, XString("XY"));
        EXPECT_EQ(s, c.expected) << c.position;
    }
}

TEST(XString, AppendsAndConcatenates) {
    XString empty;
    const XString text("song");
    empty.append(text);
    // Appending to an empty string shares the appended text's buffer rather than copying it.
    EXPECT_TRUE(empty.sharesBufferWith(text));

    XString s("a");
    // before shares s's buffer, so += must detach s and leave before reading "a".
    const XString before = s;
    s += "b";
    s += XString();
    EXPECT_EQ(s, "ab");
    EXPECT_EQ(before, "a");
    EXPECT_EQ("x" + s + "y", "xaby");
    EXPECT_EQ(s + XString("c"), "abc");
}

// main takes the user's locale; a comma as decimal separator must not reach service or
// preference numbers.
TEST(XString, NumbersIgnoreTheLocale) {
    // comma sets a locale whose decimal separator is a comma; formatting and parsing below must
    // still use '.'.
    testsupport::CommaDecimalLocale comma;
    EXPECT_EQ(XString(2.5), "2.5");
    EXPECT_EQ(XString(-1.25), "-1.25");
    EXPECT_EQ(XString(3.0), "3.0");
    EXPECT_DOUBLE_EQ(XString("4.5").toDouble(), 4.5);
    EXPECT_DOUBLE_EQ(XString(" -0.25 dB").toDouble(), -0.25);
}

TEST(XString, FindsCasesAndConverts) {
    const XString s("Hello, Radio");
    EXPECT_EQ(s.find(XString("Radio")), 7);
    EXPECT_EQ(s.find(XString("radio")), -1);
    // An empty needle is never found, and nothing is found in an empty string.
    EXPECT_EQ(s.find(XString()), -1);
    EXPECT_EQ(XString().find(s), -1);
    EXPECT_EQ(s.upper(), "HELLO, RADIO");
    EXPECT_EQ(XString("Ünï").lower(), "Ünï");  // non-ASCII bytes pass unchanged
    // toInt reads the leading digits and ignores the rest, and an empty string gives 0.
    EXPECT_EQ(XString("42kbps").toInt(), 42);
    EXPECT_DOUBLE_EQ(XString("1.5").toDouble(), 1.5);
    EXPECT_EQ(XString().toInt(), 0);
}

TEST(XString, ComparesBytewise) {
    EXPECT_LT(XString("abc"), XString("abd"));
    EXPECT_LT(XString("ab"), "abc");
    EXPECT_GE("b", XString("a"));
    // Comparison is by byte value, so case matters.
    EXPECT_NE(XString("a"), XString("A"));
    EXPECT_EQ("same", XString("same"));
}

// Copies of one string made and dropped on several threads at once: with a plain counter the
// buffer would be freed while still shared.
TEST(XString, CopiesAcrossThreadsKeepTheBuffer) {
    const XString title("A song title that crosses threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100000; ++i) {
                // Four threads at once each add and drop two references to title's buffer on every
                // pass.
                XString copy = title;
                XString another(copy);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(title, "A song title that crosses threads");
    XString last = title;
    // Writing through a fresh copy must detach it from title, which must still hold its own
    // unchanged text.
    last.charRef(0) = 'a';
    EXPECT_EQ(title.charAt(0), 'A');
}
