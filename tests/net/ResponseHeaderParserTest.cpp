/*
 * Checks that the parser takes the last of several status blocks as the final header, reads only
 * three-digit statuses, and stops taking input once the header outgrows kMaxBytes.
 */
#include "net/ResponseHeaderParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using net::ResponseHeaderParser;

namespace {

// Feeds the lines; the status of the header reported final, or -2 when none was.
int32_t finalStatus(const std::vector<std::string> &lines) {
    ResponseHeaderParser parser;
    for (const std::string &line : lines) {
        // Each line gets its CRLF back here; the first Final outcome ends the feed, and take()
        // hands over the parsed header.
        if (parser.feed(line + "\r\n") == ResponseHeaderParser::Outcome::Final) {
            return parser.take().status;
        }
    }
    // -2 lies outside every expected status, so "never final" stays distinct from a final header
    // whose status could not be read (-1).
    return -2;
}

}  // namespace

TEST(ResponseHeaderParser, FinalStatusAfterInterimResponses) {
    // Per the table, a 1xx block and a 302 followed by another block give way to the next header,
    // while a 302 with nothing after it and a 304 carrying Location end the exchange.
    const struct {
        std::vector<std::string> lines;
        int32_t status;
    } cases[] = {
        {{"HTTP/1.1 200 OK", ""}, 200},
        {{"HTTP/1.1 100 Continue", "", "HTTP/1.1 204 No Content", ""}, 204},
        {{"HTTP/1.1 302 Found", "Location: /a", "", "HTTP/1.1 404 Not Found", ""}, 404},
        {{"HTTP/1.1 302 Found", ""}, 302},  // nothing to follow
        {{"HTTP/1.1 304 Not Modified", "Location: /a", ""}, 304},
        // A status that is not three digits is no status.
        {{"HTTP/1.1 -04 Negative", ""}, -1},
        {{"HTTP/1.1 99999 Huge", ""}, -1},
        {{"HTTP/1.1 42 Short", ""}, -1},
        {{"HTTP/1.1", ""}, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(finalStatus(c.lines), c.status) << c.lines.front();
    }
}

TEST(ResponseHeaderParser, StopsPastItsSizeLimit) {
    ResponseHeaderParser parser;
    EXPECT_EQ(parser.feed("HTTP/1.1 200 OK\r\n"), ResponseHeaderParser::Outcome::Taken);
    const std::string filler = "X-Filler: " + std::string(1000, 'f') + "\r\n";
    // 17 is the length of the status line fed above; each filler line adds 1012 bytes: 10 for the
    // name, 1000 'f', 2 for CRLF.
    size_t fed = 17;
    ResponseHeaderParser::Outcome outcome = ResponseHeaderParser::Outcome::Taken;
    while (outcome == ResponseHeaderParser::Outcome::Taken &&
           fed < 2 * ResponseHeaderParser::kMaxBytes) {
        outcome = parser.feed(filler);
        fed += filler.size();
    }
    EXPECT_EQ(outcome, ResponseHeaderParser::Outcome::TooLarge);
    // The limit must trip on the first line that crosses kMaxBytes: not before it, and at most one
    // filler line later.
    EXPECT_GT(fed, ResponseHeaderParser::kMaxBytes);
    EXPECT_LE(fed, ResponseHeaderParser::kMaxBytes + filler.size());
}
