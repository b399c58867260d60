/*
 * Implements the lyrics server's wire format. lyricsQueryTerm strips and lowercases an artist or
 * title and hex-encodes its UTF-16 units for the search query. parseLyricsSearchAnswer pulls the
 * id, artist and title out of the first hit in the search answer. lyricsDownloadQuery turns that
 * hit into the download query, with a checksum from lyricsDownloadCode. The helpers in the
 * anonymous namespace hold no state; the case-mapping locale is read from the environment at each
 * call.
 */
#include "integrations/lyrics/LyricsServerProtocol.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "net/UserAgent.h"

namespace lyrics {

namespace {

// Removed from artists and titles alike.
constexpr std::string_view kArtistAndTitleRemovals = ",.'\" `~!@#$%^&*()-_=+<>/?;:[{";

// Removed from titles only, as inclusive ranges of code points.
constexpr std::pair<char32_t, char32_t> kTitleRemovals[] = {
    {0x005D, 0x005D}, {0x007D, 0x007D}, {0x005C, 0x005C}, {0x007C, 0x007C}, {0x20AC, 0x20AC},
    {0x3000, 0x3000}, {0x3002, 0x3002}, {0xFF0C, 0xFF0C}, {0x3001, 0x3001}, {0xFF1B, 0xFF1B},
    {0xFF1A, 0xFF1A}, {0xFF1F, 0xFF1F}, {0xFF01, 0xFF01}, {0x2026, 0x2026}, {0x2014, 0x2014},
    {0x00B7, 0x00B7}, {0x02C9, 0x02C9}, {0x00A8, 0x00A8}, {0x2018, 0x2019}, {0x201C, 0x201D},
    {0x3005, 0x3005}, {0xFF5E, 0xFF5E}, {0x2016, 0x2016}, {0x2236, 0x2236}, {0xFF02, 0xFF02},
    {0xFF07, 0xFF07}, {0xFF40, 0xFF40}, {0xFF5C, 0xFF5C}, {0x3003, 0x3003}, {0x3014, 0x3015},
    {0x3008, 0x300F}, {0xFF0E, 0xFF0E}, {0x3016, 0x3017}, {0x3010, 0x3011}, {0xFF08, 0xFF09},
    {0xFF3B, 0xFF3B}, {0xFF3D, 0xFF3D}, {0xFF5B, 0xFF5B}, {0xFF5D, 0xFF5D}, {0x2248, 0x2248},
    {0x2261, 0x2261}, {0x2260, 0x2260}, {0xFF1D, 0xFF1D}, {0x2264, 0x2265}, {0xFF1C, 0xFF1C},
    {0xFF1E, 0xFF1E}, {0x226E, 0x226F}, {0x2237, 0x2237}, {0x00B1, 0x00B1}, {0xFF0B, 0xFF0B},
    {0xFF0D, 0xFF0D}, {0x00D7, 0x00D7}, {0x00F7, 0x00F7}, {0xFF0F, 0xFF0F}, {0x222B, 0x222B},
    {0x222E, 0x222E}, {0x221D, 0x221E}, {0x2227, 0x2228}, {0x2211, 0x2211}, {0x220F, 0x220F},
    {0x222A, 0x222A}, {0x2229, 0x2229}, {0x2208, 0x2208}, {0x2235, 0x2235}, {0x2234, 0x2234},
    {0x22A5, 0x22A5}, {0x2225, 0x2225}, {0x2220, 0x2220}, {0x2312, 0x2312}, {0x2299, 0x2299},
    {0x224C, 0x224C}, {0x223D, 0x223D}, {0x221A, 0x221A}, {0x00A7, 0x00A7}, {0x2116, 0x2116},
    {0x2606, 0x2606}, {0x2605, 0x2605}, {0x25CB, 0x25CB}, {0x25CF, 0x25CF}, {0x25CE, 0x25CE},
    {0x25C7, 0x25C7}, {0x25C6, 0x25C6}, {0x25A1, 0x25A1}, {0x2103, 0x2103}, {0x2030, 0x2030},
    {0x25A0, 0x25A0}, {0x25B3, 0x25B3}, {0x25B2, 0x25B2}, {0x203B, 0x203B}, {0x2190, 0x2193},
    {0x3013, 0x3013}, {0x00A4, 0x00A4}, {0x00B0, 0x00B0}, {0xFF03, 0xFF03}, {0xFF06, 0xFF06},
    {0xFF20, 0xFF20}, {0xFF3C, 0xFF3C}, {0xFE3F, 0xFE3F}, {0xFF3F, 0xFF3F}, {0xFFE3, 0xFFE3},
    {0x2015, 0x2015}, {0x2642, 0x2642}, {0x2640, 0x2640}, {0x2160, 0x216B}, {0x2488, 0x249B},
    {0x3220, 0x3229}, {0x2460, 0x2469}, {0x2474, 0x2487}, {0x2500, 0x254B},
};

// The four ASCII characters and 267 others that titles lose on top of the shared set.
static_assert([] {
    // Sums the code points covered by the table's inclusive ranges. A range mistyped or written
    // backwards changes the sum and stops the build, so any edit to the table must update the
    // count as well.
    size_t count = 0;
    for (auto [first, last] : kTitleRemovals) {
        count += last - first + 1;
    }
    return count;
}() == 4 + 267);

bool isRemoved(UChar32 c, QueryField field) {
    // The shared set is checked first and holds only ASCII characters, so only code points below
    // 0x80 are looked up in it.
    if (c < 0x80 && kArtistAndTitleRemovals.find(static_cast<char>(c)) != std::string_view::npos) {
        return true;
    }
    if (field == QueryField::Artist) {
        return false;
    }
    // A linear scan over the ranges, done once for each code point of a title.
    return std::any_of(std::begin(kTitleRemovals), std::end(kTitleRemovals), [c](auto range) {
        return static_cast<char32_t>(c) >= range.first && static_cast<char32_t>(c) <= range.second;
    });
}

// The locale whose case rules apply: LC_ALL, then LC_CTYPE, then LANG, as POSIX orders them.
icu::Locale caseMappingLocale() {
    // The first non-empty variable wins and is passed through net::localeIdentifier. When none is
    // set, the root locale's case rules apply.
    for (const char *variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = std::getenv(variable);
        if (value && *value) {
            return icu::Locale(net::localeIdentifier(value).c_str());
        }
    }
    return icu::Locale::getRoot();
}

// The remainder of x by 2^32 with the sign of x, folded towards the server's 32-bit range.
int64_t fold32(int64_t x) {
    constexpr int64_t kSpan = int64_t{1} << 32;
    constexpr int64_t kHalf = int64_t{1} << 31;
    // For example, x = 2^31 + 1 leaves r = 2^31 + 1, which is above kHalf and becomes -2147483647.
    // x = 2^32 + 5 leaves 5.
    int64_t r = x % kSpan;
    if (x >= 0 && r > kHalf) {
        r -= kSpan;
    }
    if (x < 0 && r < kHalf) {
        r += kSpan;
    }
    return r;
}

// A 64-bit signed product that wraps instead of overflowing.
int64_t wrappingProduct(int64_t a, int64_t b) {
    // The multiplication is done in unsigned arithmetic, where wrapping is defined, and then
    // converted back to int64_t.
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// Replaces non-overlapping matches from left to right, and replaced text is not scanned again.
// `from` must be non-empty.
void replaceAll(std::string &text, std::string_view from, std::string_view to) {
    std::string out;
    size_t start = 0;
    for (size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size()) {
        out.append(text, start, at - start);
        out += to;
    }
    out.append(text, start);
    text = std::move(out);
}

std::string unescapeAttribute(std::string_view value) {
    std::string text(value);
    replaceAll(text, "&apos;", "'");
    replaceAll(text, "&quot;", "\"");
    // "&amp;" goes last, so "&amp;quot;" becomes "&quot;" rather than a quote.
    replaceAll(text, "&amp;", "&");
    return text;
}

// The leading decimal integer of `text` (after blanks, with an optional sign), clamped to 32 bits;
// 0 when there is none.
int32_t leadingInt32(std::string_view text) {
    size_t i = 0;
    // Only spaces, tabs and newlines are skipped. For example, " -12abc" gives -12, "abc" gives 0,
    // and "99999999999" gives 2147483647.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr int64_t kLimit = int64_t{1} << 32;
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Capping the magnitude at 2^32 keeps a long digit string from overflowing; the clamp
        // below then limits the value to the int32 range.
        magnitude = std::min(kLimit, magnitude * 10 + (text[i] - '0'));
    }
    const int64_t value = negative ? -magnitude : magnitude;
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

std::string lyricsQueryTerm(std::string_view text, QueryField field) {
    // Only the text before the first "(", "[" or "{" is kept, so "Hello (Live)" becomes "Hello ".
    text = text.substr(0, text.find_first_of("([{"));
    const icu::UnicodeString whole = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString kept;
    for (int32_t i = 0; i < whole.length(); i = whole.moveIndex32(i, 1)) {
        const UChar32 c = whole.char32At(i);
        if (!isRemoved(c, field)) {
            kept.append(c);
        }
    }
    // Lowercasing happens after the removals, on UTF-16 text, with the locale's rules, so the
    // result can differ between locales.
    kept.toLower(caseMappingLocale());

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string term;
    term.reserve(static_cast<size_t>(kept.length()) * 4);
    // Each UTF-16 unit becomes four uppercase hex digits, low byte first. For example, "Hello
    // (Live)" ends as "hello", which gives "680065006C006C006F00". A code point outside the BMP
    // yields two units, so eight digits.
    for (int32_t i = 0; i < kept.length(); ++i) {
        const unsigned unit = kept.charAt(i);
        for (const unsigned byte : {unit & 0xFFu, unit >> 8}) {
            term += kHex[byte >> 4];
            term += kHex[byte & 0xF];
        }
    }
    return term;
}

int64_t lyricsDownloadCode(std::string_view artist, std::string_view title, int32_t id) {
    std::string bytes(artist);
    bytes += title;
    // Each byte is sign-extended as a signed char before it is added, so bytes of 0x80 and above
    // subtract from the uint32 sums, which wrap modulo 2^32.
    const auto signedByte = [&bytes](size_t i) {
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(bytes[i])));
    };
    uint32_t h1 = 0;
    // h1 runs over artist then title from the last byte back, shifting by 4 or 5 depending on
    // whether the index is even or odd. h2 runs forwards and shifts by 3 or 4.
    for (size_t i = bytes.size(); i-- > 0;) {
        h1 = (h1 << (4 + i % 2)) + h1 + signedByte(i);
    }
    uint32_t h2 = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        h2 = (h2 << (3 + i % 2)) + h2 + signedByte(i);
    }

    const auto pattern = static_cast<uint32_t>(id);
    const int64_t wideId = id;
    const uint32_t i0 = pattern & 0xFF;
    const uint32_t i1 = (pattern >> 8) & 0xFF;
    const uint32_t i2 = (pattern >> 16) & 0xFF;
    const uint32_t i3 = pattern >> 24;
    // The id's low byte moves to the top, and a zero byte in positions 3 or 2 is replaced by a
    // neighbour XOR 0xFF. For example, id 1 gives key 0x01FF00FE.
    const uint32_t key =
        (i3 != 0 ? i3 : i0 ^ 0xFF) | i1 << 8 | (i2 != 0 ? i2 : i1 ^ 0xFF) << 16 | i0 << 24;

    // Each step is folded before the next, so the products below start from values within about 33
    // bits. wideId is the sign-extended id, so a negative id sets the high bits of the OR and the
    // XOR.
    const int64_t a = fold32(int64_t{h1 ^ key});
    const int64_t b = fold32(a + (int64_t{h2} | wideId));
    const int64_t c = fold32(wrappingProduct(b, int64_t{h2 | key}));
    const int64_t d = fold32(wrappingProduct(c, int64_t{h1} ^ wideId));
    // A result above 2^31 is moved down by 2^32.
    return d > (int64_t{1} << 31) ? d - (int64_t{1} << 32) : d;
}

// For example, an answer containing `<lrc id="7" artist="A" title="B"></lrc>` yields the hit {7,
// "A", "B"}.
std::optional<LyricsHit> parseLyricsSearchAnswer(std::string_view answer) {
    constexpr std::string_view kHitOpening = "<lrc";
    const size_t opening = answer.find(kHitOpening);
    if (opening == std::string_view::npos) {
        return std::nullopt;
    }
    // Only the first hit counts: its text runs up to the next hit or the end.
    std::string_view hit = answer.substr(opening + kHitOpening.size());
    // Cutting at the next "<lrc" keeps the attribute searches below from reading into a later hit.
    hit = hit.substr(0, hit.find(kHitOpening));

    const auto between = [hit](std::string_view open,
                               std::string_view close) -> std::optional<std::string_view> {
        const size_t start = hit.find(open);
        if (start == std::string_view::npos) {
            return std::nullopt;
        }
        const size_t end = hit.find(close, start + open.size());
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        return hit.substr(start + open.size(), end - start - open.size());
    };
    // The closing delimiters fix the attribute order to id, artist, title. Each value ends where
    // the next attribute's name begins, or at the element's end for the title.
    const auto artist = between("artist=\"", "\" title");
    const auto title = between("title=\"", "\"></lrc");
    const auto id = between("id=\"", "\" artist");
    // One of artist and title may be empty, but not both.
    if (!artist || !title || !id || (artist->empty() && title->empty())) {
        return std::nullopt;
    }
    return LyricsHit{leadingInt32(*id), unescapeAttribute(*artist), unescapeAttribute(*title)};
}

std::string lyricsDownloadQuery(const LyricsHit &hit) {
    // The id goes out as the unsigned 64-bit pattern of its sign-extended value.
    const auto id = static_cast<uint64_t>(static_cast<int64_t>(hit.id));
    // For example, a hit id of -1 is sent as "Id=18446744073709551615". The code is computed from
    // the unescaped artist and title.
    return "Id=" + std::to_string(id) +
           "&Code=" + std::to_string(lyricsDownloadCode(hit.artist, hit.title, hit.id));
}

}  // namespace lyrics
