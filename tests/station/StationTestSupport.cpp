/*
 * Test fixture helpers for a station run in-process. start replaces any running station with a
 * fresh one and points a new HTTP client at its base URL. getJson and signIn go through that
 * client, so start must have run before them, which SetUp does. signIn answers the station's
 * captcha with the solution its radio gives and joins the login's cookies into one Cookie value.
 * The free functions read typed members of parsed JSON with fallbacks instead of failures, and
 * rawExchange bypasses the client to send bytes verbatim over a loopback socket.
 */
#include "StationTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "json/XJSONNumber.h"
#include "json/XJSONString.h"

void StationTest::start(station::StationOptions options) {
    // The previous station is stopped before its replacement is built; the assignment below then
    // releases it.
    if (station_) {
        station_->stop();
    }
    station_ = std::make_unique<station::Station>(std::move(options));
    // An empty string means the station started. On any error text, ASSERT returns from start
    // here, so client_ is not rebuilt.
    ASSERT_EQ(station_->start(), "");
    client_ = std::make_unique<httplib::Client>(station_->baseUrl());
    client_->set_read_timeout(20, 0);
}

XJSONRef<XJSONValue> StationTest::getJson(const std::string &pathAndQuery,
                                          const httplib::Headers &headers) {
    auto result = client_->Get(pathAndQuery, headers);
    EXPECT_TRUE(result) << pathAndQuery;
    // The EXPECT above has already failed the test; returning null avoids dereferencing the empty
    // result.
    if (!result) {
        return nullptr;
    }
    EXPECT_EQ(result->status, 200) << pathAndQuery << ": " << result->body;
    // The parsed root is returned even when parsing failed, so callers may get null.
    auto root = station::json::parse(result->body);
    EXPECT_TRUE(root) << pathAndQuery << ": " << result->body;
    return root;
}

std::string StationTest::signIn() {
    auto captcha = client_->Get("/j/new_captcha");
    EXPECT_TRUE(captcha && captcha->status == 200 && captcha->body.size() > 2);
    if (!captcha || captcha->body.size() < 2) {
        return {};
    }
    // The captcha body is read as a quoted string: dropping its first and last characters leaves
    // the id, e.g. a 5-byte body "abc" in quotes gives abc.
    const std::string id = captcha->body.substr(1, captcha->body.size() - 2);
    // The station must have at least one account; the first one is used.
    const station::Account &account = station_->radio().accounts().front();
    auto login =
        client_->Post("/j/login", httplib::Params{
                                      {"source", "radio"},
                                      {"alias", account.email},
                                      {"form_password", account.password},
                                      {"remember", "on"},
                                      {"captcha_solution", station_->radio().captchaSolution(id)},
                                      {"captcha_id", id},
                                  });
    EXPECT_TRUE(login && login->status == 200);
    std::string cookie;
    if (!login) {
        return cookie;
    }
    // Each Set-Cookie header adds its name=value part, cut at the first ';' so attributes are
    // dropped; e.g. "a=1; Path=/" and "b=2" give "a=1; b=2".
    auto [first, last] = login->headers.equal_range("Set-Cookie");
    for (auto it = first; it != last; ++it) {
        std::string pair = it->second.substr(0, it->second.find(';'));
        cookie += (cookie.empty() ? "" : "; ") + pair;
    }
    return cookie;
}

XJSONValue *member(const XJSONValue *object, std::string_view key) {
    XJSONDictionary *dictionary = object ? object->asDictionary() : nullptr;
    return dictionary ? dictionary->objectForKey(key) : nullptr;
}

std::string text(const XJSONValue *object, std::string_view key) {
    XJSONValue *value = member(object, key);
    XJSONString *string = value ? value->asString() : nullptr;
    return string ? std::string(string->view()) : std::string{};
}

int64_t integer(const XJSONValue *object, std::string_view key) {
    XJSONValue *value = member(object, key);
    XJSONNumber *number = value ? value->asNumber() : nullptr;
    // A missing member, a non-dictionary object and a non-number all give -1, which cannot be told
    // apart from a stored -1.
    return number ? number->integerValue() : -1;
}

// Reads until the server closes, recv fails, or 20 seconds pass without data (SO_RCVTIMEO). A
// failed connect or a short send leaves the answer empty.
std::string rawExchange(uint16_t port, const std::string &request) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}
