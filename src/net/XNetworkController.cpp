/*
 * Runs every HTTP transfer of the process on one thread. A RunLoop watches a timerfd for curl's
 * timers and an epoll set holding curl's sockets, and each wakeup calls curl_multi_socket_action;
 * afterCurlCall then drains curl's immediate timers and its ended transfers. attach posts a
 * request to that thread, where addTransfer either hands it to curl through activate or queues it
 * per host. removeTransfer, reached from endTransfer or detach, starts the next queued request. A
 * 100 ms watchdog ends running transfers whose lastProgress_ is older than their time-out.
 */
#include "net/XNetworkController.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/XHTTPRequest.h"

namespace {

// How often the no-progress time-outs are checked while transfers run.
constexpr std::chrono::milliseconds kWatchdogInterval{100};

[[noreturn]] void abortWith(const char *what) {
    std::fprintf(stderr, "out of memory: %s\n", what);
    std::abort();
}

}  // namespace

XNetworkController &XNetworkController::shared() {
    // Never destroyed, like the main run loop: requests held by other process-wide objects are
    // still cancelled and released while the process exits.
    static XNetworkController *controller = new XNetworkController();
    return *controller;
}

XNetworkController::XNetworkController() : runLoop_(std::make_unique<platform::RunLoop>()) {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        abortWith("cannot initialise libcurl");
    }
    multi_ = curl_multi_init();
    if (!multi_) {
        abortWith("cannot create the curl multi handle");
    }
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &XNetworkController::socketCallback);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &XNetworkController::timerCallback);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    // curl's default cache size follows the number of running transfers, so a lull between
    // requests closes connections that the next request would have reused.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, long(kCachedConnections));

    // Non-blocking so that handleCurlTimer's read returns at once, instead of waiting, when the
    // timer was re-armed after it became readable.
    curlTimerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (curlTimerFd_ < 0) {
        abortWith("cannot create the network thread's timer");
    }
    auto source = runLoop_->addFdSource(curlTimerFd_, platform::RunLoop::kReadable,
                                        [this](uint32_t) { handleCurlTimer(); });
    if (!source) {
        abortWith("cannot watch the network thread's timer");
    }
    curlTimerSource_ = source.value();

    socketsFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (socketsFd_ < 0) {
        abortWith("cannot create the network thread's socket set");
    }
    auto sockets = runLoop_->addFdSource(socketsFd_, platform::RunLoop::kReadable,
                                         [this](uint32_t) { handleSockets(); });
    if (!sockets) {
        abortWith("cannot watch the network thread's socket set");
    }
    socketsSource_ = sockets.value();

    thread_ = std::thread([this] {
        // Linux thread names hold at most 15 characters plus the terminator, so the name is cut to
        // its first 15.
        std::string name(kThreadName);
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
        runLoop_->run();
    });
}

void XNetworkController::attach(XHTTPRequest *request) {
    // Only the network thread touches multi_ and hosts_, so the request crosses over as a posted
    // task, carrying the reference that the controller later drops.
    runLoop_->post([this, request] { addTransfer(request); });
}

void XNetworkController::addTransfer(XHTTPRequest *request) {
    // A request cancelled before this task ran only drops the reference attach handed over; no
    // completion follows.
    if (request->isCancelled()) {
        request->release();
        return;
    }
    // A request that failed before start, such as one whose body could not be built, ends at once
    // without reaching curl and reports its own reason through the normal end path.
    if (!request->ownFailure_.empty()) {
        request->transferDidEnd(CURLE_ABORTED_BY_CALLBACK);
        request->release();
        return;
    }
    // try_emplace makes an empty Host on the first request to a server; with 16 already running
    // there, the 17th waits in start order.
    auto host = hosts_.try_emplace(request->hostKey_).first;
    if (host->second.running >= kMaxTransfersPerHost) {
        host->second.waiting.push_back(request);
        return;
    }
    // When curl refuses the first transfer of a new host, the empty entry is erased, so hosts_
    // holds only servers with running or waiting transfers.
    if (!activate(request, host->second) && host->second.running == 0) {
        hosts_.erase(host);
    }
    afterCurlCall();
}

bool XNetworkController::activate(XHTTPRequest *request, Host &host) {
    // The no-progress clock starts here rather than in addTransfer, so time spent waiting for a
    // host slot never counts against the time-out.
    request->lastProgress_ = std::chrono::steady_clock::now();
    CURLMcode code = curl_multi_add_handle(multi_, request->easy_);
    if (code != CURLM_OK) {
        // This text goes into ownFailure_, which wins over the CURLcode when the request reports
        // why it failed.
        request->ownFailure_ = curl_multi_strerror(code);
        request->transferDidEnd(CURLE_FAILED_INIT);
        request->release();
        return false;
    }
    ++host.running;
    request->attached_ = true;
    transfers_.insert(request);
    request->startUploadTimer(*runLoop_);
    // The watchdog is made lazily with the first running transfer; checkTimeouts cancels it once
    // transfers_ is empty.
    if (watchdog_ == 0) {
        watchdog_ =
            runLoop_->addTimer(kWatchdogInterval, kWatchdogInterval, [this] { checkTimeouts(); });
    }
    return true;
}

void XNetworkController::detach(XHTTPRequest *request) {
    // A running transfer leaves curl here, and afterCurlCall then runs the timers that any newly
    // activated waiting transfer asked for.
    if (transfers_.count(request)) {
        removeTransfer(request);
        afterCurlCall();
        return;
    }
    auto host = hosts_.find(request->hostKey_);
    if (host == hosts_.end()) {
        return;
    }
    auto &waiting = host->second.waiting;
    auto found = std::find(waiting.begin(), waiting.end(), request);
    // A queued request never reached curl, so dropping the controller's reference is all it needs;
    // a request found in neither place has already ended, and nothing is done.
    if (found != waiting.end()) {
        waiting.erase(found);
        request->release();
    }
}

void XNetworkController::removeTransfer(XHTTPRequest *request) {
    request->stopUploadTimer();
    curl_multi_remove_handle(multi_, request->easy_);
    request->attached_ = false;
    transfers_.erase(request);
    auto host = hosts_.find(request->hostKey_);
    // The host was looked up before this release, which may delete the request and with it
    // hostKey_.
    request->release();
    Host &server = host->second;
    --server.running;
    // Freed slots go to waiting requests in start order; an activate that curl refuses ends that
    // request without taking a slot, and the loop moves on to the next.
    while (!server.waiting.empty() && server.running < kMaxTransfersPerHost) {
        XHTTPRequest *next = server.waiting.front();
        server.waiting.pop_front();
        activate(next, server);
    }
    if (server.running == 0 && server.waiting.empty()) {
        hosts_.erase(host);
    }
}

void XNetworkController::endTransfer(XHTTPRequest *request, CURLcode code) {
    request->retain();  // outlives removeTransfer's release while it reports
    removeTransfer(request);
    request->transferDidEnd(code);
    request->release();
}

int XNetworkController::socketCallback(CURL *, curl_socket_t socket, int what, void *self,
                                       void *known) {
    auto *controller = static_cast<XNetworkController *>(self);
    // The socket leaves the epoll set and its assigned pointer is cleared, so a later socket
    // reusing the same descriptor number arrives with a null known and is added afresh.
    if (what == CURL_POLL_REMOVE) {
        ::epoll_ctl(controller->socketsFd_, EPOLL_CTL_DEL, socket, nullptr);
        curl_multi_assign(controller->multi_, socket, nullptr);
        return 0;
    }
    epoll_event event{};
    event.events = (what & CURL_POLL_IN ? EPOLLIN : 0u) | (what & CURL_POLL_OUT ? EPOLLOUT : 0u);
    event.data.fd = socket;
    // A socket that cannot be watched stalls its transfer until the no-progress time-out ends it.
    ::epoll_ctl(controller->socketsFd_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket, &event);
    // The controller pointer stored here comes back as known on later calls, which picks
    // EPOLL_CTL_MOD instead of ADD for a socket already in the set.
    curl_multi_assign(controller->multi_, socket, controller);
    return 0;
}

int XNetworkController::timerCallback(CURLM *, long timeoutMs, void *self) {
    static_cast<XNetworkController *>(self)->armCurlTimer(timeoutMs);
    return 0;
}

void XNetworkController::armCurlTimer(long timeoutMs) {
    // A negative value is curl asking to delete its timer; the armed timerfd is simply left
    // running.
    if (timeoutMs < 0) {
        return;  // a stale fire only makes curl look at its timers once more
    }
    if (timeoutMs == 0) {
        // Zero means the timers are due now: afterCurlCall handles that right after the curl call
        // returns, with no timerfd round trip.
        curlTimeoutNow_ = true;
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A deadline already armed that comes first is kept: with now+200 ms armed, a request for 500
    // ms does nothing, while one for 100 ms re-arms.
    if (curlTimerArmed_ && *curlTimerArmed_ <= deadline) {
        return;
    }
    // The absolute deadline is split into whole seconds and the remaining nanoseconds: 12.345678 s
    // gives tv_sec 12 and tv_nsec 345678000.
    auto sinceEpoch = deadline.time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    itimerspec spec{};
    spec.it_value.tv_sec = seconds.count();
    spec.it_value.tv_nsec =
        std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count();
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) {
        spec.it_value.tv_nsec = 1;  // zero would disarm
    }
    // steady_clock is CLOCK_MONOTONIC, the timer's clock.
    ::timerfd_settime(curlTimerFd_, TFD_TIMER_ABSTIME, &spec, nullptr);
    curlTimerArmed_ = deadline;
}

void XNetworkController::handleSockets() {
    epoll_event events[64];
    // A zero wait, since the run loop called this because the set is readable; at most 64 ready
    // sockets are taken per call, and any others stay in the set for a later wakeup.
    int count = ::epoll_wait(socketsFd_, events, 64, 0);
    for (int i = 0; i < count; ++i) {
        int mask = 0;
        // A hang-up may still leave bytes to read; curl learns of the end by reading.
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) {
            mask |= CURL_CSELECT_IN;
        }
        if (events[i].events & EPOLLOUT) {
            mask |= CURL_CSELECT_OUT;
        }
        if (events[i].events & EPOLLERR) {
            mask |= CURL_CSELECT_ERR;
        }
        int running = 0;
        curl_multi_socket_action(multi_, events[i].data.fd, mask, &running);
    }
    afterCurlCall();
}

void XNetworkController::afterCurlCall() {
    // Ending a transfer starts a waiting one, which asks for the timers again.
    do {
        // Each socket action with CURL_SOCKET_TIMEOUT may itself ask again for immediate timers,
        // so the flag is checked until it stays clear.
        while (curlTimeoutNow_) {
            curlTimeoutNow_ = false;
            int running = 0;
            curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
        }
        readEndedTransfers();
    } while (curlTimeoutNow_);
}

void XNetworkController::handleCurlTimer() {
    uint64_t expirations;
    if (::read(curlTimerFd_, &expirations, sizeof expirations) != sizeof expirations) {
        return;  // re-armed since it became readable
    }
    // The fire used up the armed deadline, so the next armCurlTimer may set any time at all.
    curlTimerArmed_.reset();
    curlTimeoutNow_ = true;
    afterCurlCall();
    // The fire may have come before curl's real deadline, which curl does not repeat.
    long timeoutMs = -1;
    curl_multi_timeout(multi_, &timeoutMs);
    armCurlTimer(timeoutMs);
    afterCurlCall();
}

void XNetworkController::readEndedTransfers() {
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        XHTTPRequest *request = nullptr;
        // The easy handle's private pointer is read back as its XHTTPRequest.
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &request);
        CURLcode result = message->data.result;  // message is invalid after the removal
        endTransfer(request, result);
    }
}

void XNetworkController::checkTimeouts() {
    // Stopped here rather than when the last transfer leaves: requests often come in bursts,
    // and a timer made and dropped for each burst costs more than one idle tick.
    if (transfers_.empty()) {
        runLoop_->cancelTimer(watchdog_);
        watchdog_ = 0;
        return;
    }
    auto now = std::chrono::steady_clock::now();
    // Expired requests are gathered first because endTransfer erases from transfers_, which would
    // break this iteration.
    std::vector<XHTTPRequest *> expired;
    for (XHTTPRequest *request : transfers_) {
        if (now - request->lastProgress_ >= request->timeoutDuration()) {
            expired.push_back(request);
        }
    }
    for (XHTTPRequest *request : expired) {
        char reason[96];
        // %g prints a 10.0f time-out as "10" and 2.5f as "2.5".
        std::snprintf(reason, sizeof reason, "the server did not answer for %g seconds",
                      static_cast<double>(request->timeout_));
        request->ownFailure_ = reason;
        endTransfer(request, CURLE_OPERATION_TIMEDOUT);
    }
    // Ending transfers can activate waiting ones, whose curl timers then need running.
    if (!expired.empty()) {
        afterCurlCall();
    }
}
