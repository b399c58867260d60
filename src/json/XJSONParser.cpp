/*
 * Turns JSON text into a tree of values allocated in one zone. parse() copies the text into a
 * padded buffer and lets a parser pull tokens from next(), which skips whitespace and passes
 * strings to scanString() and numbers to scanNumber(); these record the token's text, length and
 * hash in the parser. array() and dictionary() recurse through value(), and string() and number()
 * ask the parse's object cache first, so that repeated tokens share an object. Any failure returns
 * null up the recursion, and parse() then releases the zone with everything built in it.
 */
#include "json/XJSONParser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "foundation/XMemory.h"
#include "json/XJSONBoolean.h"
#include "json/XJSONNull.h"
#include "json/XJSONNumber.h"
#include "json/XJSONParseBuffer.h"
#include "json/XJSONString.h"
#include "json/xjson_array.h"
#include "json/xjson_dictionary.h"

namespace {

// Collects a container's elements: 16 in place, then on the heap, doubling.
template <typename T>
class Collection {
public:
    Collection() = default;
    Collection(const Collection &) = delete;
    Collection &operator=(const Collection &) = delete;
    ~Collection() {
        if (items_ != inPlace_) {
            free(items_);
        }
    }

    // Elements beyond the 16 in place trigger grow(), so the order of appends is kept.
    void append(const T &item) {
        if (count_ == capacity_) {
            grow();
        }
        items_[count_++] = item;
    }
    const T *data() const { return items_; }
    size_t count() const { return count_; }

private:
    // Capacity goes 16, 32, 64 and so on. Elements are moved by copying bytes (memcpy, xRealloc),
    // so only types that can be copied that way belong here. The first growth leaves the in-place
    // block for the heap.
    void grow() {
        capacity_ *= 2;
        if (items_ == inPlace_) {
            items_ = static_cast<T *>(xMalloc(capacity_ * sizeof(T)));
            memcpy(static_cast<void *>(items_), inPlace_, count_ * sizeof(T));
        } else {
            items_ = static_cast<T *>(xRealloc(items_, capacity_ * sizeof(T)));
        }
    }

    T inPlace_[16];
    T *items_ = inPlace_;
    size_t count_ = 0;
    size_t capacity_ = 16;
};

// Bytes that end the plain run of a string: the zero byte, the quote and the backslash.
constexpr std::array<bool, 256> kStringStop = [] {
    std::array<bool, 256> stop{};
    stop[0] = stop['"'] = stop['\\'] = true;
    return stop;
}();

// next() loads eight bytes as one word and counts spaces from its low byte, which is the first
// byte in memory only on little-endian machines.
static_assert(std::endian::native == std::endian::little, "the space count reads words");

// The zero byte is not whitespace, so skipping always stops at the end of the input.
constexpr std::array<bool, 256> kWhitespace = [] {
    std::array<bool, 256> whitespace{};
    whitespace[' '] = whitespace['\t'] = whitespace['\n'] = whitespace['\r'] = true;
    return whitespace;
}();

// The value of each hexadecimal digit; -1 for every other byte.
constexpr std::array<int8_t, 256> kHexDigits = [] {
    // For example, 'B' gives 11 and 'g' gives -1.
    std::array<int8_t, 256> digits{};
    for (int c = 0; c < 256; ++c) {
        digits[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                    : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                    : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                           : int8_t{-1};
    }
    return digits;
}();

// The value of four hexadecimal digits, or -1. Reads all four bytes: callers keep them inside
// the text or its padding.
int hex4(const char *p) {
    int a = kHexDigits[static_cast<unsigned char>(p[0])];
    int b = kHexDigits[static_cast<unsigned char>(p[1])];
    int c = kHexDigits[static_cast<unsigned char>(p[2])];
    int d = kHexDigits[static_cast<unsigned char>(p[3])];
    // A -1 from any digit sets the sign bit of the OR, so one test covers all four. "00e9" gives
    // 0xE9, and "00g9" gives -1.
    if ((a | b | c | d) < 0) {
        return -1;
    }
    return a << 12 | b << 8 | c << 4 | d;
}

// Writes one to four bytes and returns the position after them. For example, 0xE9 gives C3 A9, and
// 0x1F600 gives F0 9F 98 80.
char *appendUTF8(char *out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        *out++ = static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}

// Decodes the escapes of a string token the scanner has already checked. The result is never
// longer than the token.
size_t decodeEscapes(const char *text, size_t length, char *out) {
    char *start = out;
    const char *end = text + length;
    while (text < end) {
        if (*text != '\\') {
            *out++ = *text++;
            continue;
        }
        // The scanner has checked that a known letter follows every backslash, so text[1] lies
        // inside the token.
        char escape = text[1];
        text += 2;
        switch (escape) {
            case 'b':
                *out++ = '\b';
                break;
            case 'f':
                *out++ = '\f';
                break;
            case 'n':
                *out++ = '\n';
                break;
            case 'r':
                *out++ = '\r';
                break;
            case 't':
                *out++ = '\t';
                break;
            case 'u': {
                // The scanner accepted only valid hex and refused lone low surrogates, so the cast
                // cannot see -1 here.
                uint32_t value = static_cast<uint32_t>(hex4(text));
                text += 4;
                if (value >= 0xD800 && value <= 0xDBFF) {
                    uint32_t low = static_cast<uint32_t>(hex4(text + 2));
                    text += 6;
                    value = (value - 0xD800) * 0x400 + (low - 0xDC00) + 0x10000;
                }
                out = appendUTF8(out, value);
                break;
            }
            default:  // the quote, the backslash and the slash stand for themselves
                *out++ = escape;
                break;
        }
    }
    return static_cast<size_t>(out - start);
}

int64_t saturatedInteger(const char *text, size_t length) {
    // Only tokens without a point or an exponent come here, so after an optional minus every byte
    // is a digit.
    bool negative = text[0] == '-';
    // The negative limit is one larger because -2^63 is representable while +2^63 is not.
    uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    uint64_t magnitude = 0;
    for (size_t i = negative ? 1 : 0; i < length; ++i) {
        uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Stops before magnitude·10 + digit could pass the limit. For "9223372036854775808" the
        // last step has magnitude 922337203685477580 against (limit − 8)/10 = 922337203685477579,
        // so the result is INT64_MAX.
        if (magnitude > (limit - digit) / 10) {
            return negative ? INT64_MIN : INT64_MAX;
        }
        magnitude = magnitude * 10 + digit;
    }
    // The negation is done in unsigned arithmetic, so a magnitude of 2^63 wraps to INT64_MIN
    // instead of overflowing.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// A scanned real token's value. from_chars, unlike strtod, ignores the locale's decimal
// separator. Out of range it leaves the value alone; give what strtod would: an exponent too large
// is an infinity of the token's sign (written back as null), one too small a zero.
double realValue(const char *text, size_t length) {
    double real = 0;
    auto [end, error] = std::from_chars(text, text + length, real, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        const char *e = std::find_if(text, end, [](char c) { return c == 'e' || c == 'E'; });
        // An exponent with a minus sign that is out of range means underflow. "1e-400" gives 0,
        // and "-1e400" gives negative infinity.
        bool tiny = e != end && e[1] == '-';
        real = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        real = text[0] == '-' ? -real : real;
    }
    return real;
}

}  // namespace

XJSONRef<XJSONValue> XJSONParser::parse(std::string_view text) {
    // Token lengths and string lengths are 32-bit.
    if (text.size() > INT32_MAX - XJSONParseBuffer::kPadding) {
        return nullptr;
    }
    // The buffer is freed when parse() returns, so the cache's pointers into it must not outlive
    // the parser in the block below.
    XJSONParseBuffer buffer(text);

    // A document takes about as much memory for its values as its text takes.
    XJSONZone *zone = XJSONZone::make(text.size());
    XJSONValue *root = nullptr;
    {
        XJSONParser parser(buffer.data(), *zone);
        Token token = parser.next();
        // Only a dictionary or an array can be the root; empty text or a lone scalar gives null.
        if (token == Token::BeginDictionary) {
            // The root counts as depth 1, so value() allows kMaxDepth nested containers in all.
            root = parser.dictionary(1);
        } else if (token == Token::BeginArray) {
            root = parser.array(1);
        }
    }
    if (!root) {
        zone->release();  // everything built so far goes with it
        return nullptr;
    }
    // The zone's one reference now belongs to the root.
    return XJSONRef<XJSONValue>::adopt(root);
}

XJSONParser::Token XJSONParser::next() {
    const char *p = cursor_;
    // The padding's zero bytes stop this loop at the end of the input.
    while (kWhitespace[static_cast<unsigned char>(*p)]) {
        if (*p != ' ') {
            ++p;
            continue;
        }
        // Indentation: up to eight spaces at a step (the padding covers a word read at the end).
        uint64_t word;
        memcpy(&word, p, 8);
        uint64_t other = word ^ 0x2020202020202020ULL;
        // Counts the leading spaces of the word from its low byte. For two spaces followed by a
        // quote, other has two zero low bytes, countr_zero is 17, and p moves by 2; eight spaces
        // move it by 8.
        p += other ? std::countr_zero(other) / 8 : 8;
    }
    // One-byte tokens end here; the scanners and the keywords set cursor_ again themselves.
    cursor_ = p + 1;
    switch (*p) {
        // The first padding byte: the input is used up.
        case 0:
            return Token::End;
        case '"':
            return scanString(p);
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return scanNumber(p);
        case 't':
            // memcmp may read into the padding. A "tru" at the end meets a zero byte and fails, so
            // cursor_ never has to move back.
            cursor_ = p + 4;
            return memcmp(p, "true", 4) == 0 ? Token::True : Token::Error;
        case 'f':
            cursor_ = p + 5;
            return memcmp(p, "false", 5) == 0 ? Token::False : Token::Error;
        case 'n':
            cursor_ = p + 4;
            return memcmp(p, "null", 4) == 0 ? Token::Null : Token::Error;
        case '{':
            return Token::BeginDictionary;
        case '}':
            return Token::EndDictionary;
        case '[':
            return Token::BeginArray;
        case ']':
            return Token::EndArray;
        case ',':
            return Token::Comma;
        case ':':
            return Token::Colon;
        default:
            return Token::Error;
    }
}

XJSONParser::Token XJSONParser::scanString(const char *quote) {
    const char *p = quote + 1;
    uint64_t h = XJSONString::kHashSeed;
    unsigned char high = 0;
    bool escaped = false;
    for (;;) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!kStringStop[c]) {
            // ORs every raw byte together, so bit 7 of high tells whether any byte of 0x80 or
            // above appears outside escapes.
            high |= c;
            h = XJSONString::hashStep(h, c);
            ++p;
            continue;
        }
        if (c == '"') {
            break;
        }
        if (c == 0) {
            return Token::Error;
        }
        // A backslash: the escape is checked here, so decoding can trust it.
        escaped = true;
        size_t length;
        switch (p[1]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                length = 2;
                break;
            case 'u': {
                int value = hex4(p + 2);
                // A low surrogate with no high surrogate before it is refused here.
                if (value < 0 || (value >= 0xDC00 && value <= 0xDFFF)) {
                    return Token::Error;
                }
                length = 6;
                if (value >= 0xD800 && value <= 0xDBFF) {
                    // The text holds at least the six bytes read so far, so the padding covers
                    // the six read here.
                    int low = p[6] == '\\' && p[7] == 'u' ? hex4(p + 8) : -1;
                    if (low < 0xDC00 || low > 0xDFFF) {
                        return Token::Error;
                    }
                    length = 12;
                }
                break;
            }
            default:
                return Token::Error;
        }
        // The escape bytes go into the hash just as they appear in the text.
        for (size_t i = 0; i < length; ++i) {
            h = XJSONString::hashStep(h, static_cast<unsigned char>(p[i]));
        }
        p += length;
    }
    tokenText_ = quote + 1;
    // The token runs between the quotes and excludes both of them.
    tokenLength_ = static_cast<uint32_t>(p - tokenText_);
    tokenHash_ = h;
    tokenEscaped_ = escaped;
    // Escaped code points do not count here, because decoding writes valid UTF-8 for them; only
    // raw high bytes need the UTF-8 check.
    tokenHighBytes_ = high & 0x80;
    cursor_ = p + 1;
    return Token::String;
}

XJSONParser::Token XJSONParser::scanNumber(const char *start) {
    const char *p = start;
    // Numbers take their own seed, so that a number and a string with the same text start from
    // different hashes.
    uint64_t h = XJSONObjectCache::kNumberHashSeed;
    if (*p == '-') {
        h = XJSONString::hashStep(h, '-');
        ++p;
    }
    bool point = false;
    bool digits = false;
    // Digits and at most one point, in any order, until the first other byte. "-12.5" sets both
    // flags, and "1.2.3" fails at its second point.
    for (;; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.') {
            if (point) {
                return Token::Error;
            }
            point = true;
        } else {
            break;
        }
        h = XJSONString::hashStep(h, static_cast<unsigned char>(c));
    }
    if (!digits) {  // "-", "-.", "-e5"
        return Token::Error;
    }
    // An exponent: e or E, an optional sign, at least one digit. Writers emit it for very small
    // or large reals, so refusing it would lose a whole answer over one field.
    bool exponent = *p == 'e' || *p == 'E';
    if (exponent) {
        h = XJSONString::hashStep(h, static_cast<unsigned char>(*p++));
        if (*p == '+' || *p == '-') {
            h = XJSONString::hashStep(h, static_cast<unsigned char>(*p++));
        }
        if (*p < '0' || *p > '9') {
            return Token::Error;
        }
        for (; *p >= '0' && *p <= '9'; ++p) {
            h = XJSONString::hashStep(h, static_cast<unsigned char>(*p));
        }
        // Nothing may continue a number after its exponent ("1e5.2", "1e5e2").
        if (*p == '.' || *p == 'e' || *p == 'E') {
            return Token::Error;
        }
    }
    size_t length = static_cast<size_t>(p - start);
    // Running into the end of the input, or too long to convert.
    if (*p == 0 || length > kMaxNumberLength) {
        return Token::Error;
    }
    tokenText_ = start;
    tokenLength_ = static_cast<uint32_t>(length);
    tokenHash_ = h;
    // Any point or exponent makes the number real, so "1e2" becomes the real 100 and not an
    // integer.
    tokenReal_ = point || exponent;
    // cursor_ is left on the byte after the number, since that byte belongs to the next token.
    cursor_ = p;
    return Token::Number;
}

XJSONValue *XJSONParser::value(Token token, int depth) {
    switch (token) {
        case Token::String:
            return string();
        case Token::Number:
            return number();
        case Token::True:
            // true, false and null are the shared constants, not objects in the zone.
            return XJSONBoolean::from(true).take();
        case Token::False:
            return XJSONBoolean::from(false).take();
        case Token::Null:
            return XJSONNull::shared().take();
        case Token::BeginDictionary:
            // A container deeper than kMaxDepth gives null and fails the whole parse, which bounds
            // the recursion.
            return depth < kMaxDepth ? dictionary(depth + 1) : nullptr;
        case Token::BeginArray:
            return depth < kMaxDepth ? array(depth + 1) : nullptr;
        default:
            return nullptr;
    }
}

XJSONString *XJSONParser::string() {
    // An empty string takes the shared empty value and skips the cache.
    if (tokenLength_ == 0) {
        return XJSONString::empty().take();
    }
    using Kind = XJSONObjectCache::TokenKind;
    // The cache compares raw token bytes, so every later "id" key in a list of records returns the
    // object made for the first one.
    if (XJSONValue *hit = cache_.find(Kind::String, tokenText_, tokenLength_, tokenHash_)) {
        return hit->asString();
    }
    XJSONString *made;
    std::string_view raw(tokenText_, tokenLength_);
    // xjsonIsUTF8 runs only when a raw byte at or above 0x80 was seen; otherwise the text is plain
    // ASCII. Invalid text is replaced with xjsonRepairedUTF8's result, whose bytes no longer match
    // the token's, so the token hash is not passed with it.
    if (!tokenEscaped_) {
        // Without escapes the token hash is the string's own hash.
        made = !tokenHighBytes_ || xjsonIsUTF8(raw)
                   ? XJSONString::create(&zone_, raw, tokenHash_)
                   : XJSONString::create(&zone_, xjsonRepairedUTF8(raw), 0);
    } else {
        // The decoded text is never longer than the token, so 1024 bytes on the stack, or
        // tokenLength_ bytes on the heap, always hold it. The unique_ptr frees the heap block on
        // return.
        char inPlace[1024];
        std::unique_ptr<char, decltype(&free)> heap(nullptr, &free);
        char *out = inPlace;
        if (tokenLength_ > sizeof inPlace) {
            heap.reset(static_cast<char *>(xMalloc(tokenLength_)));
            out = heap.get();
        }
        std::string_view decoded(out, decodeEscapes(tokenText_, tokenLength_, out));
        made = !tokenHighBytes_ || xjsonIsUTF8(decoded)
                   ? XJSONString::create(&zone_, decoded, 0)
                   : XJSONString::create(&zone_, xjsonRepairedUTF8(decoded), 0);
    }
    // remember() stores the token saved by the last missed find(), so no other find() may come
    // between the two calls.
    cache_.remember(made);
    return made;
}

XJSONValue *XJSONParser::number() {
    using Kind = XJSONObjectCache::TokenKind;
    // Tokens are keyed by their text, so every "42" shares one object while "1.0" and "1.00" get
    // separate ones.
    if (XJSONValue *hit = cache_.find(Kind::Number, tokenText_, tokenLength_, tokenHash_)) {
        return hit;
    }
    XJSONValue *made;
    if (tokenReal_) {
        // Only real tokens reach realValue; integer tokens go to saturatedInteger, which clamps
        // out-of-range values.
        made = XJSONNumber::createReal(&zone_, realValue(tokenText_, tokenLength_));
    } else {
        made = XJSONNumber::createInteger(&zone_, saturatedInteger(tokenText_, tokenLength_));
    }
    cache_.remember(made);
    return made;
}

XJSONValue *XJSONParser::array(int depth) {
    // The element pointers belong to the zone, and Collection frees only its own storage.
    Collection<XJSONValue *> elements;
    size_t commas = 0;
    for (;;) {
        Token token = next();
        switch (token) {
            case Token::String:
            case Token::Number:
            case Token::True:
            case Token::False:
            case Token::Null:
            case Token::BeginDictionary:
            case Token::BeginArray:
                // A failed element falls through to the null return. The elements made before it
                // stay in the zone until parse() releases the zone.
                if (XJSONValue *element = value(token, depth)) {
                    elements.append(element);
                    continue;
                }
                break;
            case Token::EndArray:
                // The array is built in the zone from the collected pointers before the Collection
                // goes out of scope.
                return xjson_array::make(zone_, elements.data(), elements.count());
            case Token::Comma:
                // One comma per element read so far: [1,] passes, [,1] and [1,,2] fail.
                if (++commas <= elements.count()) {
                    continue;
                }
                break;
            default:
                break;
        }
        return nullptr;
    }
}

XJSONValue *XJSONParser::dictionary(int depth) {
    // Each pair carries its key's hash, taken from the key object.
    Collection<xjson_hash_table_entry> pairs;
    size_t commas = 0;
    for (;;) {
        Token token = next();
        if (token == Token::String) {
            // The key is built, and cached, before the colon is checked; on failure it stays in
            // the zone with the rest.
            XJSONString *key = string();
            // Reads the colon, then the value's token. Any other token after the key, or a failed
            // value, gives null.
            XJSONValue *object = next() == Token::Colon ? value(next(), depth) : nullptr;
            if (object) {
                pairs.append({key->hash(), key, object});
                continue;
            }
        } else if (token == Token::EndDictionary) {
            return xjson_dictionary::make(zone_, pairs.data(), pairs.count());
        } else if (token == Token::Comma && ++commas <= pairs.count()) {
            continue;
        }
        return nullptr;
    }
}
