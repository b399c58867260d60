/*
 * Tests XHTTPRequest against a local TestServer. Each test builds a request for a server URL,
 * configures it and drives it to completion on the main loop. It then checks either the request
 * the server recorded or the Outcome the request produced. The fixture's send helper covers the
 * common path: it expects one completion, no failure and status 200, then returns the server's
 * last recorded request. Tests that must query the request inside its completion block start and
 * release it by hand instead of calling runToCompletion.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <thread>

#include "RequestRun.h"
#include "TestServer.h"
#include "json/XJSONDictionary.h"
#include "json/XJSONValue.h"
#include "json/xjson.h"
#include "net/UserAgent.h"

namespace {

using nettest::Outcome;
using nettest::RecordedRequest;
using nettest::runToCompletion;
using nettest::TestServer;

// gtest builds a new fixture for each TEST_F, so each test gets its own server_ and lastRequest
// and requests() see only that test's traffic.
class XHTTPRequestTest : public ::testing::Test {
protected:
    // Sends a configured request to /echo and answers what reached the server.
    RecordedRequest send(const std::function<void(XHTTPRequest *)> &configure,
                         const std::string &path = "/echo") {
        // path may already carry a query string, as the joining case shows with "/echo?x=0".
        XHTTPRequest *request = XHTTPRequest::create(server_.url(path));
        configure(request);
        Outcome outcome = runToCompletion(request);
        // These EXPECT checks don't end the helper, so a failed request still returns whatever the
        // server last recorded, which may belong to an earlier call.
        EXPECT_EQ(outcome.completions, 1);
        EXPECT_FALSE(outcome.failed) << outcome.failureReason;
        EXPECT_EQ(outcome.status, 200);
        return server_.lastRequest();
    }

    TestServer server_;
};

// Each row sets an optional explicit method and a mix of query parameter, body parameter and file,
// then states the method that must reach the server and whether a body goes with it. A body
// parameter or file turns an unset method into POST. A GET with a body, in any letter case, is
// also sent as POST, while PUT keeps its name. POST and DELETE send a body even without body
// parameters; GET and HEAD send none.
TEST_F(XHTTPRequestTest, MethodFollowsTheBodyRules) {
    const struct {
        const char *name;
        std::optional<std::string> method;
        bool queryParameter;
        bool bodyParameter;
        bool file;
        std::string sentMethod;
        bool sendsBody;
    } cases[] = {
        {"query only", std::nullopt, true, false, false, "GET", false},
        {"body parameter", std::nullopt, true, true, false, "POST", true},
        {"file", std::nullopt, false, false, true, "POST", true},
        {"get with body", "get", false, true, false, "POST", true},
        {"GET with body", "GET", false, true, false, "POST", true},
        {"PUT with body", "PUT", false, true, false, "PUT", true},
        {"POST without parameters", "POST", false, false, false, "POST", true},
        {"DELETE without parameters", "DELETE", true, false, false, "DELETE", true},
        {"GET without parameters", "GET", false, false, false, "GET", false},
        {"HEAD without parameters", "HEAD", false, false, false, "HEAD", false},
    };
    for (const auto &c : cases) {
        RecordedRequest sent = send([&](XHTTPRequest *request) {
            if (c.method) {
                request->setMethod(*c.method);
            }
            if (c.queryParameter) {
                request->setQueryParameter("q", "1");
            }
            if (c.bodyParameter) {
                request->setBodyParameter("b", "2");
            }
            if (c.file) {
                request->addFile("f", "data");
            }
        });
        EXPECT_EQ(sent.method, c.sentMethod) << c.name;
        // The query parameter must reach the server in every row that set it, including the POST
        // and DELETE rows.
        EXPECT_EQ(sent.params.count("q"), c.queryParameter ? 1u : 0u) << c.name;
        // The recorded multipart body is the server's rendering of the parts, not the raw bytes,
        // so its Content-Length can only be required to be present.
        if (c.sendsBody && c.file) {
            EXPECT_NE(sent.header("Content-Length"), "<absent>") << c.name;
            EXPECT_EQ(sent.body, "[f|file|application/octet-stream]data") << c.name;
        } else if (c.sendsBody) {
            // Form bodies are recorded as sent, so Content-Length must equal their size, for
            // example 3 for the "b=2" rows.
            EXPECT_EQ(sent.header("Content-Length"), std::to_string(sent.body.size())) << c.name;
            EXPECT_NE(sent.header("Content-Type"), "<absent>") << c.name;
        } else {
            EXPECT_EQ(sent.header("Content-Length"), "<absent>") << c.name;
            EXPECT_EQ(sent.header("Content-Type"), "<absent>") << c.name;
        }
        if (c.bodyParameter && !c.file) {
            EXPECT_EQ(sent.body, "b=2") << c.name;
        }
    }
}

// An explicit POST with nothing to send still declares a form body: Content-Length 0 and the form
// Content-Type with its charset.
TEST_F(XHTTPRequestTest, EmptyPostSendsAnEmptyFormWithContentLengthZero) {
    RecordedRequest sent = send([](XHTTPRequest *request) { request->setMethod("POST"); });
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("Content-Length"), "0");
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
    EXPECT_EQ(sent.body, "");
}

// Values are escaped byte by byte. The space becomes %20 rather than +, and &, = and / are escaped
// so they can't split parameters. The bytes \xC3\xA9 become %C3%A9, -, . and _ pass through, and ~
// becomes %7E. Names such as k[1] go out unescaped, and parameters keep the order they were set
// in.
TEST_F(XHTTPRequestTest, QueryAndFormValuesAreEscapedAndNamesAreNot) {
    const std::string value = "a b&c=d/e\xC3\xA9-._~";
    const std::string escaped = "a%20b%26c%3Dd%2Fe%C3%A9-._%7E";
    RecordedRequest query = send([&](XHTTPRequest *request) {
        request->setQueryParameter("k[1]", value);
        request->setQueryParameter("n", "2");
    });
    EXPECT_EQ(query.target, "/echo?k[1]=" + escaped + "&n=2");
    // The server unescapes the query, so the value it sees must equal the original string byte for
    // byte.
    EXPECT_EQ(query.params.find("k[1]")->second, value);

    RecordedRequest form = send([&](XHTTPRequest *request) {
        request->setBodyParameter("k[1]", value);
        request->setBodyParameter("n", "2");
    });
    EXPECT_EQ(form.body, "k[1]=" + escaped + "&n=2");

    // A URL that already has a query keeps it, and the added parameters follow after &.
    RecordedRequest joined =
        send([](XHTTPRequest *request) { request->setQueryParameter("a", "1"); }, "/echo?x=0");
    EXPECT_EQ(joined.target, "/echo?x=0&a=1");
}

// Without caller settings, the request sends the default user agent, asks for gzip and adds no
// Accept or Content-Encoding header. A caller's header replaces an earlier one whose name differs
// only in letter case.
TEST_F(XHTTPRequestTest, SendsItsOwnHeadersAndTheCallersWin) {
    RecordedRequest plain = send([](XHTTPRequest *) {});
    EXPECT_EQ(plain.header("User-Agent"), net::defaultUserAgent());
    EXPECT_EQ(plain.header("Accept-Encoding"), "gzip");
    EXPECT_EQ(plain.header("Accept"), "<absent>");
    EXPECT_EQ(plain.header("Content-Encoding"), "<absent>");

    RecordedRequest custom = send([](XHTTPRequest *request) {
        request->setUserAgent("Probe/1.0");
        request->setHeader("Referer", "https://radio.example/");
        request->setHeader("referer", "https://radio.example/2");  // replaces, any letter case
        // The expected Authorization value is the Base64 of the name, a colon and the password's
        // UTF-8 bytes; the colon inside the password stays as it is.
        request->setBasicAuthentication("user", "p\xC3\xA4ss:w");
        request->setHeader("X-Injected", "a\r\nEvil: 1");
    });
    EXPECT_EQ(custom.header("User-Agent"), "Probe/1.0");
    EXPECT_EQ(custom.headers.count("Referer") + custom.headers.count("referer"), 1u);
    EXPECT_EQ(custom.header("Referer"), "https://radio.example/2");
    EXPECT_EQ(custom.header("Authorization"), "Basic dXNlcjpww6Rzczp3");
    // CR and LF in a header value are each replaced by a space, hence the two spaces in the
    // expected value, so the value can't start a second header line.
    EXPECT_EQ(custom.header("Evil"), "<absent>");
    EXPECT_EQ(custom.header("X-Injected"), "a  Evil: 1");

    // Setting the user agent to nullopt drops the earlier override and brings back the default.
    RecordedRequest restored = send([](XHTTPRequest *request) {
        request->setUserAgent("Probe/1.0");
        request->setUserAgent(std::nullopt);
    });
    EXPECT_EQ(restored.header("User-Agent"), net::defaultUserAgent());
}

// setSendsJSON changes both the Content-Type and the encoding. The body must parse as a dictionary
// with exactly the two parameters, which requires the quotes and non-ASCII bytes to be escaped
// validly.
TEST_F(XHTTPRequestTest, BodyKinds) {
    RecordedRequest json = send([](XHTTPRequest *request) {
        request->setSendsJSON(true);
        request->setBodyParameter("channel", "1");
        request->setBodyParameter("name", "\"q\" \xC3\xA9");
    });
    EXPECT_EQ(json.header("Content-Type"), "application/json; charset=UTF-8");
    XJSONRef<XJSONValue> parsed = xjson_parse(json.body);
    ASSERT_TRUE(parsed) << json.body;
    ASSERT_NE(parsed->asDictionary(), nullptr);
    EXPECT_EQ(parsed->asDictionary()->count(), 2u);

    // The explicit length of 7 keeps the embedded zero byte in the payload, which the multipart
    // body must carry intact.
    const std::string payload("\x89PNG\0\r\n", 7);
    RecordedRequest multipart = send([&](XHTTPRequest *request) {
        request->setBodyParameter("title", "t");
        request->addFile("image", payload, "image/png", "cover.png");
    });
    std::string type = multipart.header("Content-Type");
    const std::string prefix = "multipart/form-data; charset=UTF-8; boundary=";
    // rfind starting at position 0 can only match at the start, so this is a prefix test.
    ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
    std::string boundary = type.substr(prefix.size());
    EXPECT_EQ(boundary.substr(0, 16), std::string(16, '-'));
    net::Parameters parameters;
    parameters.set("title", "t");
    // Encoding the same parameter and file with the request's own boundary gives the exact byte
    // count the request must declare.
    std::string expected = net::encodeMultipartBody(boundary, parameters,
                                                    {{"image", payload, "image/png", "cover.png"}});
    EXPECT_EQ(multipart.header("Content-Length"), std::to_string(expected.size()));
    // The expected rendering lists each part as [name|file name|type] followed by its content; a
    // plain parameter has an empty file name and type.
    EXPECT_EQ(multipart.body, "[title||]t[image|cover.png|image/png]" + payload);

    // addFile without a type and file name falls back to "file" and application/octet-stream.
    RecordedRequest defaults = send([](XHTTPRequest *request) { request->addFile("f", "x"); });
    EXPECT_EQ(defaults.body, "[f|file|application/octet-stream]x");
}

// The body is compressed even when it is empty, and once decoded it must be the form encoding,
// where " b" becomes %20b.
TEST_F(XHTTPRequestTest, GzipsTheRequestBodyEvenWhenEmpty) {
    // The server decodes the body, so a body that arrives intact was a valid gzip stream.
    const struct {
        bool withParameter;
        std::string decoded;
    } cases[] = {{true, "a=%20b"}, {false, ""}};
    for (const auto &c : cases) {
        RecordedRequest sent = send([&](XHTTPRequest *request) {
            request->setMethod("POST");
            request->setGzipsRequestBody(true);
            if (c.withParameter) {
                request->setBodyParameter("a", " b");
            }
        });
        EXPECT_EQ(sent.header("Content-Encoding"), "gzip");
        EXPECT_EQ(sent.body, c.decoded);
        // A gzip stream has a 10-byte header and an 8-byte trailer of CRC-32 and length, so even
        // an empty stream takes at least 18 bytes.
        EXPECT_GE(std::stoul(sent.header("Content-Length")), 18u);  // gzip header and trailer
    }
}

// Four responses are checked. A gzip body arrives decoded, and repeated Set-Cookie fields stay
// separate. A 404 completes with its body instead of failing, and a redirect is followed to /echo.
TEST_F(XHTTPRequestTest, ResponsesAreDecodedAndKeepEveryHeaderField) {
    XHTTPRequest *gzip = XHTTPRequest::create(server_.url("/gzip"));
    Outcome gzipped = runToCompletion(gzip);
    EXPECT_FALSE(gzipped.failed) << gzipped.failureReason;
    EXPECT_EQ(gzipped.data, "decoded text");

    XHTTPRequest *cookies = XHTTPRequest::create(server_.url("/cookies"));
    Outcome withCookies = runToCompletion(cookies);
    EXPECT_EQ(withCookies.statusLine, "HTTP/1.1 200 OK");
    int setCookies = 0;
    for (const auto &field : withCookies.headers) {
        // A bool adds as 0 or 1, so this counts the fields; a merged field would count once.
        setCookies += field.name == "Set-Cookie";
    }
    EXPECT_EQ(setCookies, 2);

    XHTTPRequest *missing = XHTTPRequest::create(server_.url("/status/404"));
    Outcome notFound = runToCompletion(missing);
    EXPECT_FALSE(notFound.failed);
    EXPECT_EQ(notFound.status, 404);
    EXPECT_EQ(notFound.data, "missing");

    XHTTPRequest *redirected = XHTTPRequest::create(server_.url("/redirect"));
    std::vector<int32_t> headerStatuses;  // the 302 on the way is not the response
    // The block reads statusCode from the request captured by reference and must fire exactly
    // once, with 200.
    redirected->setResponseHeadersBlock(
        [&] { headerStatuses.push_back(redirected->statusCode()); });
    Outcome followed = runToCompletion(redirected);
    EXPECT_EQ(headerStatuses, std::vector<int32_t>{200});
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.data, "ok");
    EXPECT_EQ(server_.lastRequest().path, "/echo");
}

// responseHeaderValues finds names in any letter case and returns each repeated field on its own,
// in arrival order. The cookie values hold quotes, a colon and semicolons that must not split
// them. The request is driven by hand so the completion block can query it before release.
TEST_F(XHTTPRequestTest, RepeatedFieldsStayAvailableOneByOne) {
    XHTTPRequest *request = XHTTPRequest::create(server_.url("/cookies"));
    std::vector<std::string> values;
    Outcome outcome;
    request->setCompletionBlock([&] {
        ++outcome.completions;
        for (auto value : request->responseHeaderValues("set-cookie")) {
            values.emplace_back(value);
        }
    });
    request->start();
    // Pumps the main loop until the completion block has counted one completion.
    ASSERT_TRUE(testsupport::runMainUntil([&] { return outcome.completions > 0; }));
    request->release();
    EXPECT_EQ(values,
              (std::vector<std::string>{"bid=\"abc\"; path=/", "dbcl2=\"42:xyz\"; path=/"}));
}

// /json must decode as both text and JSON, /echo as text only and /not-utf8 as neither. A second
// responseJSON call must return the same pointer, so the parsed value is kept between calls.
TEST_F(XHTTPRequestTest, TextAndJSONAccessors) {
    const struct {
        const char *path;
        bool hasText;
        bool hasJSON;
    } cases[] = {{"/json", true, true}, {"/echo", true, false}, {"/not-utf8", false, false}};
    for (const auto &c : cases) {
        XHTTPRequest *request = XHTTPRequest::create(server_.url(c.path));
        bool done = false;
        bool hasText = false;
        XJSONValue *json = nullptr;
        bool jsonKept = false;
        request->setCompletionBlock([&] {
            hasText = request->responseText() != nullptr;
            json = request->responseJSON();
            jsonKept = request->responseJSON() == json;
            done = true;
        });
        request->start();
        ASSERT_TRUE(testsupport::runMainUntil([&] { return done; })) << c.path;
        EXPECT_EQ(hasText, c.hasText) << c.path;
        EXPECT_EQ(json != nullptr, c.hasJSON) << c.path;
        EXPECT_TRUE(jsonKept);
        request->release();
    }
}

// With a data block set, all 300000 bytes go to the block and none are kept for the outcome. The
// header and data blocks run on one thread other than the test's, and statusCode already reads 200
// inside the header block.
TEST_F(XHTTPRequestTest, NetworkBlocksRunOnTheNetworkThreadAndStreamTheBody) {
    XHTTPRequest *request = XHTTPRequest::create(server_.url("/bytes/300000"));
    std::thread::id headerThread;
    std::thread::id dataThread;
    int32_t statusInHeaderBlock = 0;
    size_t streamed = 0;
    request->setResponseHeadersBlock([&] {
        headerThread = std::this_thread::get_id();
        statusInHeaderBlock = request->statusCode();
    });
    request->setDataBlock([&](std::string_view bytes) {
        dataThread = std::this_thread::get_id();
        streamed += bytes.size();
    });
    Outcome outcome = runToCompletion(request);
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_EQ(statusInHeaderBlock, 200);
    EXPECT_EQ(streamed, 300000u);
    EXPECT_FALSE(outcome.hasData);  // streamed to the block only
    EXPECT_NE(headerThread, std::this_thread::get_id());
    EXPECT_EQ(headerThread, dataThread);
}

// Without Content-Length no fraction can be computed, so download progress must be 0 before the
// header and 1 after, with nothing in between and never going down.
TEST_F(XHTTPRequestTest, ProgressWithoutContentLengthIsZeroBeforeTheHeaderAndOneAfter) {
    // The header comes 300 ms late, the body in two chunks 100 ms apart, without Content-Length.
    XHTTPRequest *request = XHTTPRequest::create(server_.url("/slow-header"));
    std::vector<std::pair<float, float>> reports;
    request->setProgressBlock(
        [&](float upload, float download) { reports.emplace_back(upload, download); });
    Outcome outcome = runToCompletion(request);
    EXPECT_EQ(outcome.data, "firstsecond");
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), std::make_pair(1.0f, 0.0f));  // no body to send, no header yet
    int ones = 0;
    // Starts at 1 because the first report is checked above; each later value is compared with the
    // one before it.
    for (size_t i = 1; i < reports.size(); ++i) {
        float download = reports[i].second;
        EXPECT_TRUE(download == 0.0f || download == 1.0f) << download;
        EXPECT_GE(download, reports[i - 1].second) << i;
        ones += download == 1.0f;
    }
    EXPECT_GE(ones, 2);  // the chunks after the header, then the end
    EXPECT_EQ(reports.back(), std::make_pair(1.0f, 1.0f));
}

// A second start while the first is still running is ignored: one completion and one request at
// the server.
TEST_F(XHTTPRequestTest, StartTwiceSendsOnce) {
    XHTTPRequest *request = XHTTPRequest::create(server_.url("/echo"));
    int completions = 0;
    request->setCompletionBlock([&] { ++completions; });
    request->start();
    request->start();
    ASSERT_TRUE(testsupport::runMainUntil([&] { return completions > 0; }));
    // Runs the loop another 200 ms after the first completion so that a late second completion or
    // request would still be counted.
    testsupport::runMainFor(std::chrono::milliseconds(200));
    request->release();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
