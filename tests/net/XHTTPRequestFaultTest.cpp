/*
 * Drives XHTTPRequest against scripted sockets and the cpp-httplib test server to check how
 * requests end when things go wrong. Each fault case must end in one failed completion that
 * carries a reason and the status of whatever header had arrived. The cancel fixture checks that
 * once cancel() returns, no completion, progress or data block runs, and that the last release()
 * frees the blocks. Further tests cover a timeout that counts only idle time, 500 simultaneous
 * requests, and a request touched from a static destructor at exit.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "RequestRun.h"
#include "TestServer.h"
#include "net/XNetworkController.h"
#include "support/ScriptedServer.h"

namespace {

using nettest::Outcome;
using nettest::runToCompletion;
using nettest::TestServer;
using testsupport::ScriptedServer;

// A reply sent as is, then the connection closes.
ScriptedServer::Script reply(std::string bytes) {
    // bytes is captured by value because the script runs after reply() has returned.
    return [bytes](int fd, const std::string &) { ScriptedServer::writeAll(fd, bytes); };
}

// A server that reads the request and stays silent until the client goes away (30 s at most).
std::unique_ptr<ScriptedServer> silentServer() {
    // Up to 3000 polls of 10 ms each, about 30 s. When the socket is readable and recv returns 0
    // or an error, the client has closed or reset it and the script ends; bytes the client sends
    // are read and dropped.
    return std::make_unique<ScriptedServer>([](int fd, const std::string &) {
        for (int i = 0; i < 3000; ++i) {
            pollfd poller{fd, POLLIN, 0};
            char byte;
            if (::poll(&poller, 1, 10) > 0 && ::recv(fd, &byte, 1, 0) <= 0) {
                return;
            }
        }
    });
}

}  // namespace

TEST(XHTTPRequestFaults, EachFaultEndsTheRequestAsFailedWithOneCompletion) {
    const std::string body =
        nettest::gzipped("a text long enough to be worth compressing, twice over");
    // Cutting 6 bytes lands inside the 8-byte gzip trailer (CRC-32 and length). Content-Length
    // below matches the cut size, so the transfer itself completes and only decoding can fail.
    const std::string truncatedGzip = body.substr(0, body.size() - 6);
    std::string hugeHeader = "HTTP/1.1 200 OK\r\n";
    // Lines of about 1 KiB each, with unique names taken from the running size, until the header
    // reaches 10 MiB; the blank line that would end it is never sent.
    while (hugeHeader.size() < 10 * 1024 * 1024) {
        hugeHeader += "X-Filler-" + std::to_string(hugeHeader.size()) + ": " +
                      std::string(1000, 'h') + "\r\n";
    }

    const struct {
        const char *name;
        // Creates a case's server and returns its URL. keep holds the server, type-erased, until
        // the case ends, because the lambda's own pointer dies when the lambda returns.
        std::function<std::string(std::vector<std::shared_ptr<void>> &keep)> makeURL;
        float timeout;
        int32_t status;  // what header had arrived
    } cases[] = {
        {"closes mid-body",
         [](auto &keep) {
             // 500 of the promised 1000 body bytes, then the connection closes; the header did
             // arrive, so 200 is expected.
             auto server = std::make_shared<ScriptedServer>(
                 reply("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'b')));
             keep.push_back(server);
             return server->url();
         },
         10.0f, 200},
        {"never answers",
         [](auto &keep) {
             std::shared_ptr<ScriptedServer> server = silentServer();
             keep.push_back(server);
             return server->url();
         },
         1.0f, -1},
        {"redirect loop",
         [](auto &keep) {
             // /loop redirects to itself, so the last header seen is a 302.
             auto server = std::make_shared<TestServer>();
             keep.push_back(server);
             return server->url("/loop");
         },
         10.0f, 302},
        {"invalid gzip",
         [](auto &keep) {
             auto server = std::make_shared<ScriptedServer>(
                 reply("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 16\r\n\r\n"
                       "this is not gzip"));
             keep.push_back(server);
             return server->url();
         },
         10.0f, 200},
        {"gzip body cut short",
         [&](auto &keep) {
             auto server = std::make_shared<ScriptedServer>(
                 reply("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                       std::to_string(truncatedGzip.size()) + "\r\n\r\n" + truncatedGzip));
             keep.push_back(server);
             return server->url();
         },
         10.0f, 200},
        {"10 MB header",
         [&](auto &keep) {
             auto server = std::make_shared<ScriptedServer>(reply(hugeHeader));
             keep.push_back(server);
             return server->url();
         },
         10.0f, -1},
        {"unreachable port",
         [](auto &) {
             return "http://127.0.0.1:" + std::to_string(testsupport::unusedPort()) + "/";
         },
         10.0f, -1},
        {"self-signed certificate",
         [](auto &keep) {
             // The certificate is in no trust store, so the request fails before any header and
             // the status stays -1.
             auto server = std::make_shared<TestServer>(TestServer::Scheme::HttpsSelfSigned);
             keep.push_back(server);
             return server->url("/echo");
         },
         10.0f, -1},
    };
    for (const auto &c : cases) {
        // A fresh keep for each case: the previous case's servers are destroyed when it goes out
        // of scope at the end of the iteration.
        std::vector<std::shared_ptr<void>> keep;
        XHTTPRequest *request = XHTTPRequest::create(c.makeURL(keep));
        request->setTimeout(c.timeout);
        auto start = std::chrono::steady_clock::now();
        Outcome outcome = runToCompletion(request);
        EXPECT_EQ(outcome.completions, 1) << c.name;
        EXPECT_TRUE(outcome.failed) << c.name;
        EXPECT_FALSE(outcome.failureReason.empty()) << c.name;
        EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.failureReason;
        // Only short timeouts are timed. A fault that fails at once would end well under 900 ms,
        // so this check shows the 1 s case ended by its timeout.
        if (c.timeout < 5.0f) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900))
                << c.name;
        }
    }
}

// Cancelling: no completion, no progress and no data afterwards, and the last release frees the
// request with everything it holds (the blocks hold a token that shows it).
class XHTTPRequestCancel : public ::testing::Test {
protected:
    // A fresh token for each test. Every block holds a copy, so its use count falls back to 1 only
    // once the request has destroyed all its blocks.
    void SetUp() override { token_ = std::make_shared<int>(0); }

    // Creates a request whose blocks count what arrives after cancel() returned.
    XHTTPRequest *makeRequest(const std::string &url) {
        XHTTPRequest *request = XHTTPRequest::create(url);
        auto token = token_;
        // The completion block counts every call; the progress and data blocks count, in late_,
        // only the calls made after cancel() returned.
        request->setCompletionBlock([this, token] { ++completions_; });
        request->setProgressBlock([this, token](float, float) {
            if (cancelReturned_) {
                ++late_;
            }
        });
        request->setDataBlock([this, token](std::string_view) {
            if (cancelReturned_) {
                ++late_;
            }
            ++dataCalls_;
        });
        return request;
    }

    // cancelReturned_ is set only after cancel() returns, so a block still running during the call
    // is not counted as late.
    void cancel(XHTTPRequest *request) {
        request->cancel();
        cancelReturned_ = true;
    }

    // Runs the main loop for 500 ms so anything still queued has a chance to run, then expects no
    // completion and no late call. After the release, the request must drop every block's copy of
    // the token within 3 s.
    void expectSilentAndFreed(XHTTPRequest *request) {
        testsupport::runMainFor(std::chrono::milliseconds(500));
        EXPECT_EQ(completions_, 0);
        EXPECT_EQ(late_, 0);
        request->release();
        EXPECT_TRUE(testsupport::runMainUntil([&] { return token_.use_count() == 1; },
                                              std::chrono::seconds(3)))
            << "the request was not freed";
    }

    std::shared_ptr<int> token_;
    int completions_ = 0;
    std::atomic<int> late_{0};
    std::atomic<int> dataCalls_{0};
    std::atomic<bool> cancelReturned_{false};
};

TEST_F(XHTTPRequestCancel, BeforeTheHeader) {
    auto server = silentServer();
    XHTTPRequest *request = makeRequest(server->url());
    request->start();
    // Waits until the server has accepted the connection, so the cancel hits a request that is
    // connected but has no header yet.
    ASSERT_TRUE(testsupport::runMainUntil([&] { return server->connections() > 0; }));
    cancel(request);
    expectSilentAndFreed(request);
}

TEST_F(XHTTPRequestCancel, RightAfterStart) {
    TestServer server;
    XHTTPRequest *request = makeRequest(server.url("/echo"));
    request->start();
    cancel(request);
    expectSilentAndFreed(request);
}

TEST_F(XHTTPRequestCancel, DuringTheBody) {
    TestServer server;
    XHTTPRequest *request = makeRequest(server.url("/drip"));
    request->start();
    ASSERT_TRUE(testsupport::runMainUntil([&] { return dataCalls_ >= 3; }));
    cancel(request);
    expectSilentAndFreed(request);
}

// The data block cancels on its second call; dataCalls_ staying at 2 shows that no data call
// followed the cancel.
TEST_F(XHTTPRequestCancel, FromInsideTheDataBlock) {
    TestServer server;
    XHTTPRequest *request = XHTTPRequest::create(server.url("/drip"));
    request->setCompletionBlock([this, token = token_] { ++completions_; });
    request->setDataBlock([this, token = token_, request](std::string_view) {
        if (++dataCalls_ == 2) {
            cancel(request);
        }
    });
    request->start();
    ASSERT_TRUE(testsupport::runMainUntil([&] { return dataCalls_ >= 2; }));
    expectSilentAndFreed(request);
    EXPECT_EQ(dataCalls_, 2);
}

TEST_F(XHTTPRequestCancel, AfterTheEndButBeforeTheCompletionRan) {
    TestServer server;
    XHTTPRequest *request = makeRequest(server.url("/echo"));
    std::atomic<bool> ended{false};
    // Set from the response-headers block. The loop below waits for it without running the main
    // loop, so the test needs that block delivered without the main loop.
    request->setResponseHeadersBlock([&] { ended = true; });
    request->start();
    // Wait on this thread without running the main loop, so the completion stays queued.
    for (int i = 0; i < 500 && !ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Another 100 ms for the short "ok" body to finish, so the response has ended before cancel()
    // runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(ended);
    cancel(request);
    expectSilentAndFreed(request);
}

TEST_F(XHTTPRequestCancel, WhileWaitingForAConnectionSlot) {
    auto server = silentServer();
    // More than one server gets at once: the last ones wait for a slot inside the engine.
    std::vector<XHTTPRequest *> requests;
    for (int i = 0; i < XNetworkController::kMaxTransfersPerHost + 4; ++i) {
        requests.push_back(makeRequest(server->url()));
        requests.back()->start();
    }
    // Waiting for the full number of open connections makes sure the four extra requests are
    // queued and not still starting.
    ASSERT_TRUE(testsupport::runMainUntil(
        [&] { return server->connections() >= XNetworkController::kMaxTransfersPerHost; }));
    // Cancelling from the back reaches the waiting requests first, so no cancelled transfer frees
    // a slot that one of them could take.
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
        (*it)->cancel();
    }
    cancelReturned_ = true;
    // All but the first are released here, and expectSilentAndFreed releases the first. Because
    // every request's blocks share token_, the freed check covers all of them.
    for (size_t i = 1; i < requests.size(); ++i) {
        requests[i]->release();
    }
    expectSilentAndFreed(requests.front());
}

TEST(XHTTPRequestTimeout, CountsOnlyTimeWithoutProgress) {
    TestServer server;
    // A body that takes 2.5 s in all but never pauses for 1 s.
    XHTTPRequest *trickle = XHTTPRequest::create(server.url("/trickle"));
    trickle->setTimeout(1.0f);
    Outcome slowBody = runToCompletion(trickle);
    EXPECT_FALSE(slowBody.failed) << slowBody.failureReason;
    EXPECT_EQ(slowBody.data, std::string(25, 't'));

    // Answers take 0.7 s each and only so many run at once: the last of four waves waits 2.1 s
    // for a slot, and must not count that as time without progress.
    constexpr int kRequests = XNetworkController::kMaxTransfersPerHost * 4;
    int completions = 0;
    int succeeded = 0;
    std::string firstFailure;
    std::vector<XHTTPRequest *> requests;
    for (int i = 0; i < kRequests; ++i) {
        XHTTPRequest *request = XHTTPRequest::create(server.url("/slow"));
        request->setTimeout(2.0f);
        request->setCompletionBlock([&, request] {
            ++completions;
            succeeded += !request->hasFailed();
            if (request->hasFailed() && firstFailure.empty()) {
                firstFailure = request->failureReason();
            }
        });
        request->start();
        requests.push_back(request);
    }
    EXPECT_TRUE(testsupport::runMainUntil([&] { return completions == kRequests; }));
    EXPECT_EQ(succeeded, kRequests) << firstFailure;
    for (XHTTPRequest *request : requests) {
        request->release();
    }
}

TEST(XHTTPRequestLoad, FiveHundredConcurrentRequestsAllComplete) {
    TestServer server;
    constexpr int kRequests = 500;
    std::vector<XHTTPRequest *> requests;
    int completions = 0;
    int succeeded = 0;
    std::string firstFailure;
    for (int i = 0; i < kRequests; ++i) {
        XHTTPRequest *request = XHTTPRequest::create(server.url("/echo"));
        request->setQueryParameter("i", std::to_string(i));
        request->setCompletionBlock([&, request] {
            ++completions;
            bool ok = !request->hasFailed() && request->statusCode() == 200 &&
                      request->responseText() && *request->responseText() == "ok";
            succeeded += ok;
            if (!ok && firstFailure.empty()) {
                firstFailure =
                    std::to_string(request->statusCode()) + " " + request->failureReason();
            }
        });
        requests.push_back(request);
    }
    // All 500 are created before any starts, so they are all in flight together.
    for (XHTTPRequest *request : requests) {
        request->start();
    }
    EXPECT_TRUE(testsupport::runMainUntil([&] { return completions == kRequests; },
                                          std::chrono::seconds(60)));
    // After the extra 100 ms, completions must still equal kRequests, which shows no request
    // completed twice; the server must also have recorded exactly 500.
    testsupport::runMainFor(std::chrono::milliseconds(100));
    EXPECT_EQ(completions, kRequests);
    EXPECT_EQ(succeeded, kRequests) << firstFailure;
    EXPECT_EQ(server.requests().size(), size_t(kRequests));
    for (XHTTPRequest *request : requests) {
        request->release();
    }
}

// A process-wide object made before the first request is destroyed at exit after the network
// controller would be; what it still does with its request must find the controller alive.
TEST(XNetworkControllerLifetime, RequestsTouchedDuringExitFindTheController) {
    // The threadsafe style starts the child as a fresh run of the test binary instead of forking a
    // process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the child, the listener binds port 0 on loopback and getsockname reads the port the
    // system chose; the backlog of 4 takes the client's connection without any accept. The request
    // starts, gets 200 ms to connect, and exit(0) then runs the static destructors, Holder's among
    // them. Exit code 0 is required and any output is accepted; SIGALRM after 10 s kills the
    // child, which also fails the check.
    EXPECT_EXIT(
        {
            ::alarm(10);  // a hang at exit fails too
            // A server that takes the connection into its backlog and never answers; no thread
            // of its own runs during the exit.
            int listener = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            ::bind(listener, reinterpret_cast<sockaddr *>(&address), length);
            ::listen(listener, 4);
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);

            struct Holder {
                XHTTPRequest *request = nullptr;
                // Runs during static destruction at exit: it cancels the request still waiting on
                // the silent listener and drops the reference that create() returned.
                ~Holder() {
                    request->cancel();
                    request->release();
                }
            };
            static Holder holder;
            holder.request = XHTTPRequest::create(
                "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
            holder.request->start();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
