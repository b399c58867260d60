/*
 * Checks the lyrics server protocol helpers against fixed tables. lyricsQueryTerm turns an artist
 * or title into a search term. lyricsDownloadCode and lyricsDownloadQuery build the download
 * request for a chosen hit, and parseLyricsSearchAnswer picks that hit out of the server's XML
 * reply. The query-term tests set locale variables because lower-casing follows the user's locale.
 * Apart from one literal value, the download codes are compared with
 * station::LyricsServer::downloadCode.
 */
#include "integrations/lyrics/LyricsServerProtocol.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "LyricsServer.h"
#include "gtest/gtest.h"
#include "support/TemporaryFolder.h"

namespace {

using lyrics::LyricsHit;
using lyrics::QueryField;

// The search terms in a locale with no special case rules.
class LyricsQueryTermTest : public ::testing::Test {
protected:
    // LC_ALL and LC_CTYPE take precedence over LANG in POSIX locale lookup, so both are given
    // nullptr and LANG's en_US.UTF-8 is meant to decide the case rules for every row below.
    ScopedEnvironment all_{"LC_ALL", nullptr};
    ScopedEnvironment ctype_{"LC_CTYPE", nullptr};
    ScopedEnvironment lang_{"LANG", "en_US.UTF-8"};
};

// Each expected term is the cut, stripped and lower-cased text as UTF-16 code units in
// little-endian byte order, written in upper-case hex. For example, "a" is U+0061, bytes 61 00, so
// "6100". An empty text and a title that is only a bracketed part both give an empty term.
TEST_F(LyricsQueryTermTest, CutsStripsLowerCasesAndEncodes) {
    struct Case {
        const char *text;
        QueryField field;
        const char *term;
    };
    const Case cases[] = {
        {"a", QueryField::Artist, "6100"},
        {"\u5468", QueryField::Title, "6854"},
        // Cut before "(", then the space goes: "songtitle".
        {"Song Title (Live)", QueryField::Title, "73006F006E0067007400690074006C006500"},
        {"Rock 'n' Roll [Remix] (Live)", QueryField::Title, "72006F0063006B006E0072006F006C006C00"},
        {"Curly{braces}", QueryField::Artist, "6300750072006C007900"},
        {"AC/DC", QueryField::Artist, "6100630064006300"},
        {"Guns N' Roses", QueryField::Artist, "670075006E0073006E0072006F00730065007300"},
        // Fullwidth punctuation leaves a title but stays in an artist.
        {"你好，世界！", QueryField::Title, "604F7D59164E4C75"},
        {"你好，世界！", QueryField::Artist, "604F7D590CFF164E4C7501FF"},
        // "]", "}", "\" and "|" are title-only removals.
        {"a]b|c", QueryField::Title, "610062006300"},
        {"a]b|c", QueryField::Artist, "61005D0062007C006300"},
        // Ranges of the title set, first and last members: U+2160, U+216B, U+2500, U+254B.
        {"x\u2160\u216B\u2500\u254By", QueryField::Title, "78007900"},
        {"\u254B", QueryField::Artist, "4B25"},
        // Lower case beyond ASCII, and a character outside the BMP as its surrogate pair.
        {"ÉCOLE", QueryField::Artist, "E90063006F006C006500"},
        {"\U0001D11E", QueryField::Title, "34D81EDD"},
        {"", QueryField::Title, ""},
        {"(Intro)", QueryField::Title, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(lyrics::lyricsQueryTerm(c.text, c.field), c.term) << c.text;
    }
}

// This test shows each level deciding in turn. Under LC_CTYPE tr_TR, "I" lowers to U+0131, bytes
// 31 01. After the inner scope the expected term is "6900", the plain "i" of LANG's en_US. Finally
// LC_ALL tr_TR overrides LANG again.
TEST(LyricsQueryTermLocaleTest, LowerCasesByTheUsersLocale) {
    ScopedEnvironment all("LC_ALL", nullptr);
    ScopedEnvironment lang("LANG", "en_US.UTF-8");
    {
        ScopedEnvironment ctype("LC_CTYPE", "tr_TR.UTF-8");
        EXPECT_EQ(lyrics::lyricsQueryTerm("I", QueryField::Artist), "3101");  // dotless i
    }
    EXPECT_EQ(lyrics::lyricsQueryTerm("I", QueryField::Artist), "6900");
    ScopedEnvironment turkishAll("LC_ALL", "tr_TR.UTF-8");
    EXPECT_EQ(lyrics::lyricsQueryTerm("I", QueryField::Artist), "3101");
}

// Only the first expectation is a literal number. The table requires lyricsDownloadCode to agree
// with station::LyricsServer::downloadCode on awkward inputs: non-ASCII text, empty fields, and
// ids at 0 and both int32_t limits.
TEST(LyricsDownloadCodeTest, WorkedExampleAndTheStationsCheck) {
    EXPECT_EQ(lyrics::lyricsDownloadCode("a", "b", 1), 939267104);

    struct Case {
        const char *artist;
        const char *title;
        int32_t id;
    };
    // Signed bytes, ids whose high bytes are zero, negative ids and both ends of the range.
    const Case cases[] = {
        {"Tom & Jerry's Band", "Rock 'n' Roll (Live)", 70004},
        {"林木", "晴空", 70005},
        {"Ünïcödé", "", -5},
        {"", "x", 0x00010000},
        {"a", "b", std::numeric_limits<int32_t>::min()},
        {"a", "b", std::numeric_limits<int32_t>::max()},
        {"a", "b", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(lyrics::lyricsDownloadCode(c.artist, c.title, c.id),
                  station::LyricsServer::downloadCode(c.artist, c.title, c.id))
            << c.artist << " / " << c.title << " / " << c.id;
    }
}

// The id is printed as an unsigned 64-bit value, so -1 sign-extends and prints as
// 18446744073709551615 (2^64 − 1). The code keeps its sign. The second expectation takes its code
// part from lyricsDownloadCode itself.
TEST(LyricsDownloadQueryTest, PrintsTheIdUnsignedAndTheCodeSigned) {
    EXPECT_EQ(lyrics::lyricsDownloadQuery({1, "a", "b"}), "Id=1&Code=939267104");
    EXPECT_EQ(
        lyrics::lyricsDownloadQuery({-1, "a", "b"}),
        "Id=18446744073709551615&Code=" + std::to_string(lyrics::lyricsDownloadCode("a", "b", -1)));
}

// A hit needs an id attribute and a closed title attribute. The id is read leniently: a non-number
// gives 0 and an out-of-range value clamps to INT32_MAX. Entities are replaced in a single pass,
// so "&amp;amp;" leaves "&amp;". An empty artist is allowed, but a hit with both artist and title
// empty counts as none.
TEST(LyricsSearchAnswerTest, TakesTheFirstCompleteHit) {
    struct Case {
        const char *name;
        std::string answer;
        std::optional<LyricsHit> hit;
    };
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<result>\n";
    const Case cases[] = {
        {"no hit", head + "</result>", std::nullopt},
        {"entities",
         head + "<lrc id=\"70004\" artist=\"Tom &amp; Jerry&apos;s Band\" title=\"&quot;Rock&quot; "
                "(Live)\"></lrc>\n</result>",
         LyricsHit{70004, "Tom & Jerry's Band", "\"Rock\" (Live)"}},
        {"entities resolved once",
         "<lrc id=\"7\" artist=\"Tom &amp;amp; Jerry\" title=\"&amp;apos;\"></lrc>",
         LyricsHit{7, "Tom &amp; Jerry", "&apos;"}},
        {"two hits",
         "<lrc id=\"1\" artist=\"A\" title=\"B\"></lrc><lrc id=\"2\" artist=\"C\" "
         "title=\"D\"></lrc>",
         LyricsHit{1, "A", "B"}},
        {"negative id", "<lrc id=\"-12\" artist=\"A\" title=\"B\"></lrc>",
         LyricsHit{-12, "A", "B"}},
        {"id not a number", "<lrc id=\"x1\" artist=\"A\" title=\"B\"></lrc>",
         LyricsHit{0, "A", "B"}},
        {"id too large", "<lrc id=\"99999999999\" artist=\"A\" title=\"B\"></lrc>",
         LyricsHit{std::numeric_limits<int32_t>::max(), "A", "B"}},
        {"empty artist", "<lrc id=\"3\" artist=\"\" title=\"B\"></lrc>", LyricsHit{3, "", "B"}},
        {"artist and title empty", "<lrc id=\"3\" artist=\"\" title=\"\"></lrc>", std::nullopt},
        {"no id", "<lrc artist=\"A\" title=\"B\"></lrc>", std::nullopt},
        {"no title end", "<lrc id=\"1\" artist=\"A\" title=\"B\">", std::nullopt},
        {"no artist end", "<lrc id=\"1\" artist=\"A\"></lrc>", std::nullopt},
        // The second hit's markers never complete the first.
        {"first hit cut short",
         "<lrc id=\"1\" artist=\"A\"<lrc id=\"2\" artist=\"C\" title=\"D\"></lrc>", std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<LyricsHit> hit = lyrics::parseLyricsSearchAnswer(c.answer);
        // ASSERT_EQ ends the test on a mismatch, so the dereferences of c.hit below only run when
        // both sides hold a hit.
        ASSERT_EQ(hit.has_value(), c.hit.has_value()) << c.name;
        if (hit) {
            EXPECT_EQ(hit->id, c.hit->id) << c.name;
            EXPECT_EQ(hit->artist, c.hit->artist) << c.name;
            EXPECT_EQ(hit->title, c.hit->title) << c.name;
        }
    }
}

}  // namespace
