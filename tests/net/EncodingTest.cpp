/*
 * Checks the encoding helpers in net used to build requests: Base64 without line breaks, percent
 * escaping of everything outside a small ASCII set, ordered form parameters, joining a query onto
 * a URL, multipart bodies and their boundaries, chunked gzip decoding of gzipCompress output, and
 * the default user agent with its locale part. Each test stands on its own; decodeAll feeds a
 * compressed stream to a GzipDecoder in fixed-size pieces and reports the final status and whether
 * the stream ended.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/Base64.h"
#include "net/Gzip.h"
#include "net/ParameterEncoding.h"
#include "net/UserAgent.h"

namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(Base64, EncodesWithPaddingAndNoLineBreaks) {
    const TextCase cases[] = {
        {"", ""},
        {"M", "TQ=="},
        {"Ma", "TWE="},
        {"Man", "TWFu"},
        {"foobar", "Zm9vYmFy"},
        {"user:p\xC3\xA4ss", "dXNlcjpww6Rzcw=="},
        {std::string("\0\xFF\xFE", 3), "AP/+"},
    };
    for (const auto &c : cases) {
        std::string encoded = net::base64Encode(c.input);
        // Four characters are written for each started group of three bytes: 7 input bytes give (7
        // + 2) / 3 * 4 = 12.
        EXPECT_EQ(encoded.size(), (c.input.size() + 2) / 3 * 4) << c.input;
        EXPECT_EQ(encoded, c.expected) << c.input;
    }
}

TEST(Base64, LongInputHasNoLineBreaks) {
    std::string encoded = net::base64Encode(std::string(300, 'a'));
    // 300 bytes make exactly 100 groups, so 400 characters with no padding and, as the next check
    // shows, no line breaks.
    EXPECT_EQ(encoded.size(), 400u);
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
}

TEST(PercentEscape, KeepsOnlyUnreservedAsciiAndWritesUpperCaseHex) {
    // Only letters, digits, - . and _ pass through; even ~ becomes %7E, and bytes above 0x7F are
    // escaped one by one.
    const TextCase cases[] = {
        {"a b", "a%20b"},
        {"&", "%26"},
        {"=", "%3D"},
        {"/", "%2F"},
        {"\xC3\xA9", "%C3%A9"},
        {"AZaz09-._", "AZaz09-._"},
        {":/?#[]@!$&'()*+,;=<>%{}|\\^~`\" ",
         "%3A%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D%3C%3E%25%7B%7D%7C%5C%5E%7E%60%22%"
         "20"},
        {std::string("\x01\x7F\xFF", 3), "%01%7F%FF"},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(net::percentEscape(c.input), c.expected) << c.input;
    }
    // The second argument names extra characters to keep, so ~ survives while the space is still
    // escaped.
    EXPECT_EQ(net::percentEscape("a~b c", "~"), "a~b%20c");
}

TEST(ParameterEncoding, JoinsPairsInOrderWithNamesUnescaped) {
    net::Parameters parameters;
    parameters.set("type", "n");
    parameters.set("h", "a b&c");
    parameters.set("a[b]", "/");
    parameters.set("type", "e");  // replaces in place, keeps the first position
    // Names are written as given, so a[b] keeps its brackets, while values are escaped; an empty
    // set gives an empty string.
    EXPECT_EQ(net::encodeParameters(parameters), "type=e&h=a%20b%26c&a[b]=%2F");
    EXPECT_EQ(net::encodeParameters(net::Parameters()), "");
}

TEST(ParameterEncoding, QueryJoinsAnExistingQueryWithAmpersand) {
    const struct {
        std::string url;
        std::string query;
        std::string expected;
    } cases[] = {
        {"http://h/p", "a=1", "http://h/p?a=1"},
        {"http://h/p?x=2", "a=1", "http://h/p?x=2&a=1"},
        {"http://h/dll?sh?", "a=1", "http://h/dll?sh?&a=1"},
        {"http://h/p", "", "http://h/p"},
    };
    // Any ? already present, even a trailing one, makes the new query join with &; an empty query
    // leaves the URL unchanged.
    for (const auto &c : cases) {
        EXPECT_EQ(net::urlWithQuery(c.url, c.query), c.expected);
    }
}

TEST(MultipartBody, PutsOneSeparatorBetweenPartsAndClosesTheBoundary) {
    net::Parameters one;
    one.set("k", "v");
    net::Parameters two = one;
    two.set("k2", "v2");
    // The content starts with a zero byte, so a body cut off at that byte would fail the
    // comparison.
    const std::vector<net::FilePart> file = {{"f", std::string("\0bin", 4), "image/png", "a.png"}};
    const std::string fileHead =
        "Content-Disposition: form-data; name=\"f\"; filename=\"a.png\"\r\n"
        "Content-Type: image/png\r\n\r\n" +
        std::string("\0bin", 4);
    const struct {
        const char *name;
        net::Parameters parameters;
        std::vector<net::FilePart> files;
        std::string expected;
    } cases[] = {
        {"parameter and file", one, file,
         "--B\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n--B\r\n" + fileHead +
             "\r\n--B--\r\n"},
        {"parameters only",
         two,
         {},
         "--B\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n--B\r\n"
         "Content-Disposition: form-data; name=\"k2\"\r\n\r\nv2\r\n--B--\r\n"},
        {"two files",
         {},
         {file[0], file[0]},
         "--B\r\n" + fileHead + "\r\n--B\r\n" + fileHead + "\r\n--B--\r\n"},
    };
    for (const auto &c : cases) {
        // Parameters come before files, each part opens with --B and a CRLF and ends with a CRLF,
        // and the body closes with --B-- and a CRLF.
        EXPECT_EQ(net::encodeMultipartBody("B", c.parameters, c.files), c.expected) << c.name;
    }
}

TEST(MultipartBody, BoundaryIsDashesAndAFreshUUID) {
    std::string a = net::newMultipartBoundary();
    std::string b = net::newMultipartBoundary();
    EXPECT_NE(a, b);
    // 16 dashes followed by a UUID in its 36-character hyphenated form.
    ASSERT_EQ(a.size(), 16u + 36u);
    EXPECT_EQ(a.substr(0, 16), std::string(16, '-'));
    // Offset 8 within the UUID is its first hyphen, and offset 14 is its version digit.
    EXPECT_EQ(a[16 + 8], '-');
    EXPECT_EQ(a[16 + 14], '4');  // version 4
}

std::string decodeAll(const std::string &stream, size_t pieceSize, platform::Status *status,
                      bool *finished) {
    net::GzipDecoder decoder;
    std::string out;
    *status = platform::success();
    // Feeding stops at the first failing status; the callback appends each output piece and
    // returns true to keep decoding.
    for (size_t i = 0; i < stream.size() && *status; i += pieceSize) {
        *status = decoder.decode(stream.substr(i, pieceSize), [&](std::string_view bytes) {
            out.append(bytes);
            return true;
        });
    }
    *finished = decoder.finished();
    return out;
}

TEST(Gzip, RoundTripsInAnyChunkingIncludingEmptyInput) {
    // Repetitive enough that one input byte can decode to more than one output piece.
    std::string large;
    uint32_t seed = 1;
    for (int i = 0; i < 300000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // About 90 percent of each thousand bytes is r, with random letters filling the rest.
        large += i % 1000 < 900 ? 'r' : static_cast<char>('a' + (seed >> 16) % 26);
    }
    for (const std::string &input : {std::string(), std::string("x"), large}) {
        auto compressed = net::gzipCompress(input);
        ASSERT_TRUE(compressed);
        // A gzip stream holds at least a 10-byte header and an 8-byte trailer, and it starts with
        // the magic bytes 1f 8b.
        ASSERT_GE(compressed.value().size(), 18u);  // header and trailer at least
        EXPECT_EQ(compressed.value().substr(0, 2), "\x1f\x8b");
        // Piece sizes run from single bytes up to a megabyte, which takes any of these streams
        // whole.
        for (size_t piece : {size_t(1), size_t(2), size_t(7), size_t(1) << 20}) {
            platform::Status status = platform::success();
            bool finished = false;
            EXPECT_EQ(decodeAll(compressed.value(), piece, &status, &finished), input);
            EXPECT_TRUE(status) << piece;
            EXPECT_TRUE(finished) << piece;
        }
    }
}

TEST(Gzip, CorruptOrTruncatedStreamsAreReported) {
    std::string good = net::gzipCompress("hello hello hello").value();
    std::string corrupt = good;
    // Byte 12 lies past the 10-byte fixed header, in the compressed data.
    corrupt[12] ^= 0x55;
    platform::Status status = platform::success();
    bool finished = false;
    decodeAll("this is not gzip", 4, &status, &finished);
    EXPECT_FALSE(status);
    decodeAll(corrupt, 3, &status, &finished);
    // Corruption may show as a failing status or only as a stream that never finishes, so either
    // outcome passes.
    EXPECT_FALSE(status && finished);
    // Cutting the last 4 bytes of the trailer is not an error by itself; only finished() shows
    // that the stream is short.
    decodeAll(good.substr(0, good.size() - 4), 5, &status, &finished);
    EXPECT_TRUE(status);
    EXPECT_FALSE(finished);  // the caller fails a body that ends here
}

TEST(UserAgent, NamesTheBuildTheKernelAndTheLocale) {
    const TextCase locales[] = {
        {"en_US.UTF-8", "en_US"},
        {"de_DE@euro", "de_DE"},
        {"zh_CN.GB18030@x", "zh_CN"},
        {"C", "C"},
        {"", "C"},
    };
    for (const auto &c : locales) {
        // Only language and territory are kept, dropping the .encoding and @modifier parts, and an
        // empty locale becomes C.
        EXPECT_EQ(net::localeIdentifier(c.input), c.expected);
    }
    const std::string &agent = net::defaultUserAgent();
    // The same object is returned on each call.
    EXPECT_EQ(&agent, &net::defaultUserAgent());
    // The agent starts with the program name and a space, has the build and kernel parts, and ends
    // with a closing parenthesis.
    EXPECT_EQ(agent.rfind("Orvella ", 0), 0u) << agent;
    EXPECT_NE(agent.find(" build "), std::string::npos) << agent;
    EXPECT_NE(agent.find(" (X11; Linux "), std::string::npos) << agent;
    EXPECT_EQ(agent.back(), ')');
}

}  // namespace
