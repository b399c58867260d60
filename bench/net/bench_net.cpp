// The engine side by side with bare libcurl against one local server: small GETs through a
// curl multi loop of our own, and a large download through the data block against the curl tool.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "net/UserAgent.h"
#include "net/XHTTPRequest.h"
#include "platform/RunLoop.h"
#include "support/ListenBacklog.h"

// posix_spawnp below takes this environment, so the curl tool runs with the same variables as this
// process.
extern char **environ;

namespace {

constexpr int kSmallRequests = 2000;
constexpr int kInFlight = 16;  // the same window on both sides
// 200 MiB, i.e. 209,715,200 bytes.
constexpr size_t kDownloadBytes = 200u * 1024 * 1024;

using Clock = std::chrono::steady_clock;

// A local server in a child process, with kept-alive connections, so both sides measure request
// handling rather than connection set-up, and this process's CPU time is the client's alone.
class BenchServer {
public:
    // Forks before any thread of this process exists.
    BenchServer() {
        // The pipe carries the bound port from the child to the parent; the parent blocks reading
        // it, so no request is sent before the server is listening.
        int ports[2];
        if (pipe(ports) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ports[0]);
            serve(ports[1]);
            // _exit leaves the child without running this process's atexit handlers or static
            // destructors.
            _exit(0);
        }
        // The parent closes its write end so that, if the child dies before writing, read returns
        // 0 instead of blocking forever.
        close(ports[1]);
        if (read(ports[0], &port_, sizeof port_) != sizeof port_) {
            std::fprintf(stderr, "the benchmark server did not start\n");
            std::exit(1);
        }
        close(ports[0]);
    }
    ~BenchServer() {
        // Runs at static destruction, since server() holds the instance; waitpid reaps the child
        // so it does not linger.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::string url(const char *path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    static void serve(int portPipe) {
        httplib::Server server;
        // Every kept-alive connection holds a worker until it closes, and each side brings its own.
        server.new_task_queue = [] { return new httplib::ThreadPool(kInFlight * 8); };
        // With no practical limit, the server never closes a kept-alive connection after some
        // number of requests, so both sides keep reusing theirs.
        server.set_keep_alive_max_count(std::numeric_limits<int>::max());
        // Without it, delayed ACKs cap every request at ~40 ms on both sides alike.
        server.set_tcp_nodelay(true);
        server.Get("/small", [](const httplib::Request &, httplib::Response &response) {
            // Not a text type, so that httplib does not gzip it for one side only.
            response.set_content(std::string(64, 's'), "application/octet-stream");
        });
        server.Get("/large", [](const httplib::Request &, httplib::Response &response) {
            // The 200 MiB body is streamed, not held in memory: each call writes at most 256 KiB
            // of the shared block, bounded by the length argument.
            response.set_content_provider(kDownloadBytes, "application/octet-stream",
                                          [](size_t, size_t length, httplib::DataSink &sink) {
                                              static const std::string block(256 * 1024, 'L');
                                              return sink.write(block.data(),
                                                                std::min(length, block.size()));
                                          });
        });
        // The OS picks a free port; it is bound before being reported, so the parent never
        // receives a port nothing listens on.
        int port = server.bind_to_any_port("127.0.0.1");
        testsupport::widenListenBacklog(port);
        if (write(portPipe, &port, sizeof port) != sizeof port) {
            _exit(1);
        }
        close(portPipe);
        // Blocks serving requests until the parent's SIGTERM.
        server.listen_after_bind();
    }

    pid_t pid_ = -1;
    int port_ = 0;
};

BenchServer &server() {
    // The fork happens on the first call, which main makes before any other thread exists.
    static BenchServer instance;
    return instance;
}

// CPU seconds of this process (all its threads): the client side only.
double processCpuSeconds() {
    timespec now{};
    // This clock counts the CPU time of all threads in the process, including the engine's worker
    // threads.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Seconds of every run of each side, for the comparison printed at the end.
struct Figures {
    // Filled by run(), one value per iteration, and read back by printComparison.
    std::vector<double> engineRequests, curlRequests;
    std::vector<double> engineDownload, curlToolDownload;
    // Client CPU seconds per run of the small GETs.
    std::vector<double> engineRequestsCpu, curlRequestsCpu;
} runs;

// Taken by value so sorting leaves the caller's list in order. An empty list gives 0; an even
// count averages the middle pair, e.g. {1, 2, 3, 4} gives 2.5.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double engineSmallGets() {
    std::string url = server().url("/small");
    int started = 0;
    int finished = 0;
    int failed = 0;
    // std::function is needed because the completion block calls startOne recursively. The
    // reference captures stay valid because the loop below runs until every request has finished.
    std::function<void()> startOne = [&] {
        XHTTPRequest *request = XHTTPRequest::create(url);
        ++started;
        request->setCompletionBlock([&, request] {
            ++finished;
            // A transport failure or any status other than 200 counts as one failure.
            failed += request->hasFailed() || request->statusCode() != 200;
            request->release();
            // Each completion starts one replacement until 2000 have been started, so the window
            // stays at kInFlight until the tail drains.
            if (started < kSmallRequests) {
                startOne();
            }
        });
        request->start();
    };
    auto begin = Clock::now();
    for (int i = 0; i < kInFlight; ++i) {
        startOne();
    }
    while (finished < kSmallRequests) {
        // Completion blocks run from inside runOnce; the 1 s bound only limits one wait and never
        // ends the loop early.
        platform::RunLoop::main().runOnce(std::chrono::milliseconds(1000));
    }
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (failed) {
        std::fprintf(stderr, "engine: %d requests failed\n", failed);
    }
    return seconds;
}

// Returning the full size tells libcurl the data was consumed; a smaller value would make it abort
// the transfer.
size_t discard(char *, size_t size, size_t count, void *) {
    return size * count;
}

// The peer: one thread driving a curl multi handle through the same socket interface the engine
// uses (epoll, curl's socket and timer callbacks), without the engine's thread hop, request
// objects, header parsing or completion posting.
struct BareLoop {
    // Members are initialized in declaration order, so the multi handle and the epoll descriptor
    // both exist before the constructor body registers the callbacks.
    CURLM *multi = curl_multi_init();
    int epollFd = epoll_create1(EPOLL_CLOEXEC);
    bool timerArmed = false;
    Clock::time_point deadline;

    BareLoop() {
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &BareLoop::onSocket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &BareLoop::onTimer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    }
    ~BareLoop() {
        curl_multi_cleanup(multi);
        close(epollFd);
    }

    // `known` is the pointer set earlier with curl_multi_assign: null on the first call for a
    // socket, so it is added to epoll, and non-null afterwards, so it is modified.
    static int onSocket(CURL *, curl_socket_t socket, int what, void *self, void *known) {
        auto *loop = static_cast<BareLoop *>(self);
        if (what == CURL_POLL_REMOVE) {
            // The socket is removed from epoll and its assignment cleared, so a reused descriptor
            // number starts again as unknown.
            epoll_ctl(loop->epollFd, EPOLL_CTL_DEL, socket, nullptr);
            curl_multi_assign(loop->multi, socket, nullptr);
            return 0;
        }
        epoll_event event{};
        event.events =
            (what & CURL_POLL_IN ? EPOLLIN : 0u) | (what & CURL_POLL_OUT ? EPOLLOUT : 0u);
        event.data.fd = socket;
        epoll_ctl(loop->epollFd, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket, &event);
        curl_multi_assign(loop->multi, socket, loop);
        return 0;
    }
    static int onTimer(CURLM *, long timeoutMs, void *self) {
        auto *loop = static_cast<BareLoop *>(self);
        // A timeout of -1 disarms the timer; 0 sets a deadline of now, which the next step handles
        // at once.
        loop->timerArmed = timeoutMs >= 0;
        loop->deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        return 0;
    }

    // Waits for one batch of events and hands it to curl.
    void step() {
        // With no timer armed, -1 makes epoll_wait block until a socket is ready.
        int waitMs = -1;
        if (timerArmed) {
            // Rounding up keeps the wait from ending just before the deadline; a deadline already
            // past gives 0.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            waitMs = static_cast<int>(std::max<int64_t>(0, left.count()));
        }
        epoll_event events[64];
        int count = epoll_wait(epollFd, events, 64, waitMs);
        int running = 0;
        for (int i = 0; i < count; ++i) {
            // EPOLLHUP is passed to curl as readable, so curl reads and notices the closed
            // connection.
            int mask = (events[i].events & (EPOLLIN | EPOLLHUP) ? CURL_CSELECT_IN : 0) |
                       (events[i].events & EPOLLOUT ? CURL_CSELECT_OUT : 0) |
                       (events[i].events & EPOLLERR ? CURL_CSELECT_ERR : 0);
            curl_multi_socket_action(multi, events[i].data.fd, mask, &running);
        }
        // The timeout is handed to curl only once the deadline has passed, after the socket events
        // have been processed.
        if (timerArmed && Clock::now() >= deadline) {
            timerArmed = false;
            curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
        }
    }
};

double bareCurlSmallGets() {
    std::string url = server().url("/small");
    // Kept across runs, like the engine's, so both reuse their connections.
    static BareLoop loop;
    // The same request as the engine's.
    curl_slist *headers = nullptr;
    // Setting "Accept:" with no value removes libcurl's default Accept header, so the request
    // matches the engine's.
    headers = curl_slist_append(headers, ("User-Agent: " + net::defaultUserAgent()).c_str());
    headers = curl_slist_append(headers, "Accept-Encoding: gzip");
    headers = curl_slist_append(headers, "Accept:");
    int started = 0;
    int finished = 0;
    auto startOne = [&] {
        CURL *easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // The header list is shared by every handle and freed only after all requests have
        // finished.
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_multi_add_handle(loop.multi, easy);
        ++started;
    };
    auto begin = Clock::now();
    for (int i = 0; i < kInFlight; ++i) {
        startOne();
    }
    while (finished < kSmallRequests) {
        loop.step();
        int left = 0;
        // All completion messages are drained after each step; each finished handle is removed and
        // freed, and a new one is started to keep the window full.
        while (CURLMsg *message = curl_multi_info_read(loop.multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                CURL *easy = message->easy_handle;
                curl_multi_remove_handle(loop.multi, easy);
                curl_easy_cleanup(easy);
                ++finished;
                if (started < kSmallRequests) {
                    startOne();
                }
            }
        }
    }
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    curl_slist_free_all(headers);
    return seconds;
}

double engineDownload() {
    XHTTPRequest *request = XHTTPRequest::create(server().url("/large"));
    size_t received = 0;
    bool done = false;
    // The data block only counts bytes, so the timed cost is the engine's delivery of the data,
    // not storing it.
    request->setDataBlock([&](std::string_view bytes) { received += bytes.size(); });
    request->setCompletionBlock([&] { done = true; });
    auto begin = Clock::now();
    request->start();
    while (!done) {
        platform::RunLoop::main().runOnce(std::chrono::milliseconds(1000));
    }
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // A short or failed download is only reported on stderr; its time is still recorded.
    if (request->hasFailed() || received != kDownloadBytes) {
        std::fprintf(stderr, "engine download: %zu bytes, %s\n", received,
                     request->failureReason().c_str());
    }
    request->release();
    return seconds;
}

double curlToolDownload() {
    std::string url = server().url("/large");
    const char *arguments[] = {"curl", "-s", "-o", "/dev/null", url.c_str(), nullptr};
    // The timing includes starting the curl process, not just the transfer.
    auto begin = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char **>(arguments), environ) !=
        0) {
        std::fprintf(stderr, "cannot run curl\n");
        return 0;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// Wall seconds become the manual iteration time and are appended to `times`; CPU seconds are
// recorded only when cpuTimes is given.
void run(benchmark::State &state, double (*side)(), std::vector<double> &times, double itemsPerRun,
         double bytesPerRun, std::vector<double> *cpuTimes = nullptr) {
    for (auto _ : state) {
        double cpuBefore = processCpuSeconds();
        double seconds = side();
        state.SetIterationTime(seconds);
        times.push_back(seconds);
        if (cpuTimes) {
            cpuTimes->push_back(processCpuSeconds() - cpuBefore);
        }
    }
    // Small-GET runs pass 0 bytes and downloads pass 0 items, so each reports only its own
    // counter.
    if (itemsPerRun > 0) {
        state.counters["requests/s"] =
            benchmark::Counter(itemsPerRun * state.iterations(), benchmark::Counter::kIsRate);
    }
    if (bytesPerRun > 0) {
        state.SetBytesProcessed(static_cast<int64_t>(bytesPerRun * state.iterations()));
    }
}

void BM_SmallGets_Engine(benchmark::State &state) {
    run(state, engineSmallGets, runs.engineRequests, kSmallRequests, 0, &runs.engineRequestsCpu);
}
void BM_SmallGets_BareCurlMultiSocket(benchmark::State &state) {
    run(state, bareCurlSmallGets, runs.curlRequests, kSmallRequests, 0, &runs.curlRequestsCpu);
}
void BM_Download200MB_EngineDataBlock(benchmark::State &state) {
    run(state, engineDownload, runs.engineDownload, 0, kDownloadBytes);
}
void BM_Download200MB_CurlTool(benchmark::State &state) {
    run(state, curlToolDownload, runs.curlToolDownload, 0, kDownloadBytes);
}

// Fixed iteration counts give each side the same number of runs for the medians at the end.
BENCHMARK(BM_SmallGets_Engine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SmallGets_BareCurlMultiSocket)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_Download200MB_EngineDataBlock)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);
BENCHMARK(BM_Download200MB_CurlTool)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// Runs the two sides alternately, so that load from elsewhere on the machine falls on both
// alike, and answers the median of the per-pair speed ratios (engine over peer).
double pairedRatio(double (*engine)(), double (*peer)(), int pairs) {
    std::vector<double> ratios;
    for (int i = 0; i < pairs; ++i) {
        double engineSeconds = engine();
        double peerSeconds = peer();
        ratios.push_back(peerSeconds / engineSeconds);
    }
    return median(ratios);
}

void printComparison() {
    double engineRequestSeconds = median(runs.engineRequests);
    double curlRequestSeconds = median(runs.curlRequests);
    double engineDownloadSeconds = median(runs.engineDownload);
    double toolDownloadSeconds = median(runs.curlToolDownload);
    if (engineRequestSeconds <= 0 || curlRequestSeconds <= 0 || engineDownloadSeconds <= 0 ||
        toolDownloadSeconds <= 0) {
        // A side that did not run has a median of 0, which also skips the extra paired runs below.
        return;  // filtered run: nothing to compare
    }
    double mib = double(kDownloadBytes) / (1024 * 1024);
    std::printf("\nComparison\n");
    std::printf(
        "  %d small GETs, %d in flight (median runs above): engine %.0f req/s, bare libcurl "
        "multi %.0f req/s\n",
        kSmallRequests, kInFlight, kSmallRequests / engineRequestSeconds,
        kSmallRequests / curlRequestSeconds);
    std::printf(
        "  200 MB download (median runs above): engine data block %.0f MiB/s, curl -o "
        "/dev/null %.0f MiB/s\n",
        mib / engineDownloadSeconds, mib / toolDownloadSeconds);
    std::printf(
        "  client CPU per small GET (median runs, both threads of the engine): engine %.1f "
        "us, bare libcurl multi %.1f us\n",
        median(runs.engineRequestsCpu) / kSmallRequests * 1e6,
        median(runs.curlRequestsCpu) / kSmallRequests * 1e6);
    constexpr int kPairs = 9;
    // These pairs run after the reported benchmarks, nine calls to each side for each comparison,
    // and are not part of the table above.
    double requestRatio = pairedRatio(engineSmallGets, bareCurlSmallGets, kPairs);
    double downloadRatio = pairedRatio(engineDownload, curlToolDownload, kPairs);
    std::printf("  alternating pairs (%d each), median ratio:\n", kPairs);
    std::printf("    requests per second: engine / bare libcurl = %.2f (goal >= 0.90)\n",
                requestRatio);
    std::printf("    download throughput: engine / curl tool = %.2f (goal >= 0.90)\n",
                downloadRatio);
}

}  // namespace

int main(int argc, char **argv) {
    server();  // forks, so before any thread starts
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        // Unknown flags end the program with status 1; the server child is still stopped by its
        // destructor at exit.
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printComparison();
    return 0;
}
