#pragma once

#include <curl/curl.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/RunLoop.h"

class XHTTPRequest;

// The process's one network thread, "com.quillory.x.network.controller": a RunLoop that drives a
// curl multi handle through socket and timer callbacks, so it sleeps while no socket is ready.
// Made on first use and never destroyed: its thread runs until the process ends.
class XNetworkController {
public:
    static constexpr const char *kThreadName = "com.quillory.x.network.controller";
    // Like browsers: more connections to one server only queue up in its listen backlog.
    static constexpr int kMaxTransfersPerHost = 16;
    // Idle connections kept open for reuse, over all servers.
    static constexpr int kCachedConnections = 4 * kMaxTransfersPerHost;

    static XNetworkController &shared();
    XNetworkController(const XNetworkController &) = delete;
    XNetworkController &operator=(const XNetworkController &) = delete;

    platform::RunLoop &runLoop() { return *runLoop_; }

    // Any thread: hands a started request to the network thread, with a reference that the
    // controller drops when the transfer leaves it.
    void attach(XHTTPRequest *request);
    // Network thread: takes a cancelled request's transfer out silently.
    void detach(XHTTPRequest *request);

private:
    XNetworkController();

    static int socketCallback(CURL *easy, curl_socket_t socket, int what, void *self, void *);
    static int timerCallback(CURLM *multi, long timeoutMs, void *self);
    struct Host;
    void addTransfer(XHTTPRequest *request);
    // Hands the transfer to curl; false when curl refused it (the request has then ended).
    bool activate(XHTTPRequest *request, Host &host);
    void handleSockets();
    void handleCurlTimer();
    void armCurlTimer(long timeoutMs);
    // Runs curl's due timers while it keeps asking for that, then reads the ended transfers.
    void afterCurlCall();
    void readEndedTransfers();
    // Takes the transfer out of the multi handle and drops the controller's reference.
    void removeTransfer(XHTTPRequest *request);
    void endTransfer(XHTTPRequest *request, CURLcode code);
    void checkTimeouts();

    const std::unique_ptr<platform::RunLoop> runLoop_;  // immutable after construction

    // Owned by the network thread once it runs (made before it starts).
    CURLM *multi_ = nullptr;
    // curl moves its deadline after almost every event, and re-arming a timerfd is a costly call:
    // the timer is re-armed only to fire earlier, and a fire that comes early asks curl again.
    int curlTimerFd_ = -1;
    std::optional<std::chrono::steady_clock::time_point> curlTimerArmed_;
    // curl asked for its timers to run at once: done right after the curl call that asked, with
    // no timer at all (the common case: every new transfer asks).
    bool curlTimeoutNow_ = false;
    platform::RunLoop::SourceId curlTimerSource_ = 0;
    // curl's sockets live in an epoll set of our own, watched by the run loop as one source: a
    // socket's events change with one epoll_ctl, as often as curl likes.
    int socketsFd_ = -1;
    platform::RunLoop::SourceId socketsSource_ = 0;
    std::unordered_set<XHTTPRequest *> transfers_;  // each holds the controller's reference
    // Transfers per server (scheme, host and port). Beyond the limit they wait here, in start
    // order, outside curl, so that their no-progress clock starts only once they run.
    struct Host {
        int running = 0;
        std::deque<XHTTPRequest *> waiting;  // each holds the controller's reference
    };
    std::unordered_map<std::string, Host> hosts_;
    // Runs while transfers_ is not empty, and for one tick after.
    platform::RunLoop::TimerId watchdog_ = 0;

    std::thread thread_;  // last: starts once everything above exists
};
