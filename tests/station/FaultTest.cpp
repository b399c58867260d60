/*
 * Exercises the station's fault rules, which a test installs with setFaults or by posting JSON to
 * /__station/faults, and which then alter answers for paths under a prefix. Each test compares a
 * faulted answer for the catalog or an MP3 with the clean one fetched first. The rules cover
 * status, replaced or garbled bodies, delay, throttling, cut bodies, a missing Content-Length and
 * ID3 padding. A rule with a count retires after that many matching requests. Cut and unframed
 * answers are read over a raw socket, since the HTTP client would not return them as sent.
 */
#include <chrono>
#include <thread>

#include "StationTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using station::FaultRule;

// A rule for the path with one field changed by `change`.
template <typename Change>
FaultRule rule(const char *path, Change change) {
    // Starts from a default-constructed FaultRule, so every field the change leaves alone keeps
    // its default.
    FaultRule rule;
    rule.path = path;
    change(rule);
    return rule;
}

class FaultTest : public StationTest {
protected:
    std::string catalog() {
        auto answer = client().Get("/misc/channels.json");
        // A failed request yields an empty string, so comparing it with the clean catalog fails
        // visibly instead of dereferencing an empty result.
        return answer ? answer->body : std::string{};
    }

    // The raw answer to a GET on a fresh connection.
    std::string raw(const std::string &path) {
        // Asks the server to close after answering, so the read ends when the connection closes;
        // cut or unframed bodies would not come back intact through the HTTP client.
        return rawExchange(station().port(), "GET " + path +
                                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                 "Connection: close\r\n\r\n");
    }
};

TEST_F(FaultTest, StatusGarbageAndRetirementApplyByPathPrefix) {
    const std::string clean = catalog();
    ASSERT_TRUE(station::json::parse(clean));

    // The prefix /misc/ matches the catalog path, and times = 2 limits the fault to two matching
    // requests.
    station().setFaults({rule("/misc/", [](FaultRule &r) {
        r.status = 503;
        r.times = 2;
    })});
    // Sent before the faulted calls, so the two 503s that follow show a non-matching path neither
    // gets the fault nor uses up one of its two times.
    auto other = client().Get("/api/song/info?song_id=1001");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200) << "a rule touches only its own paths";
    for (int i = 0; i < 2; ++i) {
        auto faulted = client().Get("/misc/channels.json");
        ASSERT_TRUE(faulted);
        EXPECT_EQ(faulted->status, 503);
    }
    EXPECT_EQ(catalog(), clean) << "the rule retires after two requests";

    // Each setFaults call replaces the rule list, as the empty list further down shows by
    // restoring the clean catalog.
    station().setFaults({rule("/misc/channels.json", [](FaultRule &r) { r.garbage = true; })});
    auto garbage = client().Get("/misc/channels.json");
    ASSERT_TRUE(garbage);
    EXPECT_EQ(garbage->status, 200);
    // Garbage keeps status 200, but the body no longer parses as JSON.
    EXPECT_FALSE(station::json::parse(garbage->body));

    station().setFaults(
        {rule("/misc/channels.json", [](FaultRule &r) { r.body = "{\"r\":1,\"err\":\"down\"}"; })});
    auto replaced = client().Get("/misc/channels.json");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->status, 200);
    EXPECT_EQ(replaced->body, "{\"r\":1,\"err\":\"down\"}");

    station().setFaults({});
    EXPECT_EQ(catalog(), clean);
}

TEST_F(FaultTest, DelayAndThrottleSlowTheAnswerButKeepItWhole) {
    const std::string clean = catalog();
    struct Case {
        FaultRule fault;
        std::chrono::milliseconds atLeast;
    };
    // Each case gives the least time the answer must take; the body is also compared with the
    // clean one, so the slowness cannot come from truncation.
    const Case cases[] = {
        {rule("/misc/", [](FaultRule &r) { r.delayMs = 300; }), std::chrono::milliseconds(300)},
        // 127 bytes at 200 per second take over half a second.
        {rule("/misc/", [](FaultRule &r) { r.bytesPerSecond = 200; }),
         std::chrono::milliseconds(500)},
    };
    for (const Case &c : cases) {
        station().setFaults({c.fault});
        auto start = Clock::now();
        EXPECT_EQ(catalog(), clean);
        // Only a lower bound is asserted, because scheduling can add time but cannot take it away.
        EXPECT_GE(Clock::now() - start, c.atLeast);
    }
}

TEST_F(FaultTest, CutBodyPromisesTheFullLengthAndStopsShort) {
    const size_t length = catalog().size();
    station().setFaults({rule("/misc/", [](FaultRule &r) { r.cutAfter = 10; })});
    const std::string answer = raw("/misc/channels.json");
    // The body starts four bytes past the blank line that ends the headers.
    const size_t bodyStart = answer.find("\r\n\r\n") + 4;
    ASSERT_NE(bodyStart, std::string::npos + 4) << answer;
    // The header still announces the full clean length, so a client receives fewer bytes than it
    // was promised.
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(length)), std::string::npos)
        << answer;
    EXPECT_EQ(answer.size() - bodyStart, 10u);
}

TEST_F(FaultTest, BodyWithoutContentLengthEndsWhenTheConnectionCloses) {
    const std::string clean = catalog();
    station().setFaults({rule("/misc/", [](FaultRule &r) { r.noContentLength = true; })});
    const std::string answer = raw("/misc/channels.json");
    // With neither Content-Length nor chunked encoding, the body is framed only by the server
    // closing the connection, which raw() asks for.
    const size_t bodyStart = answer.find("\r\n\r\n");
    ASSERT_NE(bodyStart, std::string::npos);
    const std::string head = answer.substr(0, bodyStart);
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    EXPECT_EQ(head.find("chunked"), std::string::npos) << head;
    EXPECT_EQ(answer.substr(bodyStart + 4), clean);
}

// The padding goes inside the ID3v2 tag, whose size grows by as much; the frames are untouched.
TEST_F(FaultTest, Id3PaddingGrowsTheTagOfAnMp3) {
    // Reads the ID3v2 tag size from header bytes 6 to 9, seven bits each with the high byte first.
    // For example, bytes 00 00 02 01 give 2 << 7 | 1 = 257. The size excludes the ten-byte header.
    auto tagSize = [](const std::string &mp3) {
        int64_t size = 0;
        for (size_t i = 6; i < 10; ++i) {
            size = size << 7 | (static_cast<uint8_t>(mp3[i]) & 0x7f);
        }
        return size;
    };
    auto clean = client().Get("/audio/1001-64.mp3");
    ASSERT_TRUE(clean);
    ASSERT_EQ(clean->body.compare(0, 3, "ID3"), 0);
    station().setFaults({rule("/audio/", [](FaultRule &r) { r.id3Padding = 100000; })});
    auto padded = client().Get("/audio/1001-64.mp3");
    ASSERT_TRUE(padded);
    ASSERT_EQ(padded->body.size(), clean->body.size() + 100000);
    EXPECT_EQ(tagSize(padded->body), tagSize(clean->body) + 100000);
    // The clean tag ends at 10 + its size. The padding is expected there as 100000 zero bytes,
    // followed by the clean frames unchanged.
    const size_t cleanEnd = 10 + static_cast<size_t>(tagSize(clean->body));
    EXPECT_EQ(padded->body.substr(cleanEnd, 100000), std::string(100000, '\0'));
    EXPECT_EQ(padded->body.substr(cleanEnd + 100000), clean->body.substr(cleanEnd));
    // The "ID3" mark, version and flags stay as they were; only the four size bytes differ.
    EXPECT_EQ(padded->body.substr(0, 6), clean->body.substr(0, 6));
}

TEST_F(FaultTest, RulesArriveOverHttpAndBadRulesAreRefused) {
    // Each body fails in a different way: not an array, an element that is not an object, a
    // misspelled key, a path that is not a string, wrong types for body and garbage, a fractional
    // delay, and text that is not JSON.
    const char *refused[] = {
        "{}",
        "[1]",
        "[{\"path\":\"/misc/\",\"stauts\":500}]",
        "[{\"path\":7}]",
        "[{\"path\":\"/misc/\",\"body\":true}]",
        "[{\"path\":\"/misc/\",\"garbage\":\"yes\"}]",
        "[{\"path\":\"/misc/\",\"delay_ms\":1.5}]",
        "not json",
    };
    for (const char *body : refused) {
        auto answer = client().Post("/__station/faults", body, "application/json");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400) << body;
    }
    EXPECT_TRUE(station::json::parse(catalog())) << "refused rules change nothing";

    // Gives every key a value of its expected type. Because times is 1, the next catalog request
    // gets 500 and the one after it is clean.
    auto accepted = client().Post(
        "/__station/faults",
        "[{\"path\":\"/misc/\",\"status\":500,\"delay_ms\":0,\"bytes_per_second\":0,"
        "\"cut_after\":-1,\"no_content_length\":false,\"garbage\":false,\"body\":\"\","
        "\"id3_padding\":0,\"times\":1}]",
        "application/json");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200);
    EXPECT_EQ(client().Get("/misc/channels.json")->status, 500);
    EXPECT_EQ(client().Get("/misc/channels.json")->status, 200);
}

TEST_F(FaultTest, StoppingEndsAnswersStillWaiting) {
    // 600000 ms is ten minutes, far longer than the test should run. The client's 600-second read
    // timeout keeps it from giving up first.
    station().setFaults({rule("/misc/", [](FaultRule &r) { r.delayMs = 600000; })});
    std::thread waiting([this] {
        httplib::Client slow(station().baseUrl());
        slow.set_read_timeout(600, 0);
        slow.Get("/misc/channels.json");
    });
    // Gives the request time to reach the server and start its delay before stop is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    station().stop();
    waiting.join();  // hangs for ten minutes if the delay outlives the station
}

}  // namespace
