#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>

#include "RequestRun.h"
#include "TestServer.h"
#include "support/ScriptedServer.h"

namespace {

using testsupport::ScriptedServer;

constexpr size_t kMiB = 1024 * 1024;

// A field of /proc/self/status in bytes.
size_t statusBytes(const std::string &field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) {
            return std::stoull(line.substr(field.size() + 1)) * 1024;
        }
    }
    return 0;
}

// Restarts the process's peak resident size from the current one.
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A gzip body of 10 MiB that inflates to 10 GiB: the gzip header, then the same self-contained
// segment (1 MiB of zeros after a full flush) over and over; no trailer, as the client must give
// up long before one could come.
struct GzipBomb {
    std::string head;
    std::string segment;

    GzipBomb() {
        const std::string zeros(kMiB, '\0');
        z_stream stream{};
        deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
        head = deflated(stream, zeros);
        segment = deflated(stream, zeros);
        deflateEnd(&stream);
    }

    static std::string deflated(z_stream &stream, const std::string &input) {
        std::string out(deflateBound(&stream, input.size()) + 64, '\0');
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
        stream.avail_in = static_cast<uInt>(input.size());
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, Z_FULL_FLUSH);
        out.resize(out.size() - stream.avail_out);
        return out;
    }
};

// Answers with the header and `first`, then writes `repeated` until `total` bytes went out or the
// client left; with total 0 it never stops by itself.
std::shared_ptr<ScriptedServer> streamingServer(std::string header, std::string first,
                                                std::string repeated, size_t total) {
    return std::make_shared<ScriptedServer>([=](int fd, const std::string &) {
        if (!ScriptedServer::writeAll(fd, header) || !ScriptedServer::writeAll(fd, first)) {
            return;
        }
        for (size_t sent = first.size(); total == 0 || sent < total; sent += repeated.size()) {
            if (!ScriptedServer::writeAll(fd, repeated)) {
                return;
            }
        }
    });
}

}  // namespace

// An answer that would fill memory (a gzip bomb, an endless body) fails the request with a clear
// reason while the process's peak memory stays far below what the answer would take.
TEST(XHTTPRequestLimits, OversizedAnswersFailWithoutFillingMemory) {
    const GzipBomb bomb;
    const std::string gzipHeader = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n";
    const std::string plainHeader = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    const struct {
        const char *name;
        std::string header;
        std::string first;
        std::string repeated;
        size_t total;
        bool streams;  // a data block takes the body
        const char *reason;
    } cases[] = {
        {"gzip bomb", gzipHeader, bomb.head, bomb.segment, 10 * kMiB, false, "gzip"},
        {"gzip bomb into a data block", gzipHeader, bomb.head, bomb.segment, 10 * kMiB, true,
         "gzip"},
        {"endless body", plainHeader, "", std::string(64 * 1024, 'e'), 0, false, "16 MiB"},
    };
    for (const auto &c : cases) {
        auto server = streamingServer(c.header, c.first, c.repeated, c.total);
        XHTTPRequest *request = XHTTPRequest::create(server->url());
        std::atomic<size_t> streamed{0};
        if (c.streams) {
            request->setDataBlock([&](std::string_view bytes) { streamed += bytes.size(); });
        }
        resetPeakMemory();
        const size_t before = statusBytes("VmRSS");
        nettest::Outcome outcome = nettest::runToCompletion(request, std::chrono::seconds(60));
        const size_t growth = statusBytes("VmHWM") - before;

        EXPECT_EQ(outcome.completions, 1) << c.name;
        EXPECT_TRUE(outcome.failed) << c.name;
        EXPECT_NE(outcome.failureReason.find(c.reason), std::string::npos)
            << c.name << ": " << outcome.failureReason;
        EXPECT_FALSE(outcome.hasData) << c.name << ": a failed answer frees its body";
        EXPECT_LT(growth, 256 * kMiB) << c.name;
        EXPECT_LT(streamed.load(), 64 * kMiB) << c.name;
    }
}

TEST(XHTTPRequestLimits, LargeAnswersUnderTheLimitArrive) {
    nettest::TestServer server;
    const size_t size = XHTTPRequest::kMaxResponseDataBytes - 1024;
    nettest::Outcome outcome = nettest::runToCompletion(
        XHTTPRequest::create(server.url("/bytes/" + std::to_string(size))));
    EXPECT_FALSE(outcome.failed) << outcome.failureReason;
    EXPECT_EQ(outcome.data.size(), size);
}
