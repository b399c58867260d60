#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AudioCache.h"
#include "FaultRules.h"
#include "LastFmService.h"
#include "LyricsServer.h"
#include "RadioState.h"
#include "Reply.h"
#include "RequestLog.h"
#include "SongLibrary.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace station {

class LoopbackServer;

struct StationOptions {
    uint16_t port = 0;  // 0: an ephemeral port
    bool demo = false;  // the demo catalog instead of the test tones
    // Length of every song; 0 keeps the library's own (3 s tones, 1-2 min demo songs).
    int songSeconds = 0;
    // Where encoded MP3s are kept; empty: "orvella-station" in the system's temporary folder.
    std::filesystem::path cacheDir;
    RadioOptions radio;
    std::vector<Account> accounts = {{1000001, "listener@example.com", "orvella", "Listener"}};
};

// A local stand-in for every service the player talks to, on 127.0.0.1: the radio service, the
// catalog file, song information, the lyrics server and Last.fm, plus MP3s and album art it makes
// itself. It records every request and can misbehave on request (fault rules).
//
// Tests start it in-process; the public methods may be called from any thread while it serves.
class Station {
public:
    // The build number of the newest release in the station's update feed ("/appcast.xml").
    static constexpr const char *kAppcastVersion = "9000";

    explicit Station(StationOptions options = {});
    ~Station();
    Station(const Station &) = delete;
    Station &operator=(const Station &) = delete;

    // Listens and serves on a thread of its own. Returns an error text, empty on success.
    std::string start();
    // Ends every request in progress (delays and throttles included) and stops serving.
    void stop();

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT", no trailing slash.
    std::string baseUrl() const;

    std::vector<RecordedRequest> requests() const { return log_.requests(); }
    void clearRequests() { log_.clear(); }
    void setFaults(std::vector<FaultRule> rules) { faults_.set(std::move(rules)); }

    const SongLibrary &library() const { return library_; }
    RadioState &radio() { return radio_; }
    LastFmService &lastFm() { return lastFm_; }
    // The JSON text GET /__station/state answers.
    std::string stateJson() const;

private:
    void handle(const httplib::Request &request, httplib::Response &response);
    Reply route(const RecordedRequest &request);
    Reply inspect(const RecordedRequest &request);
    Reply audio(const std::string &path);
    Reply albumArt(const std::string &path) const;
    void send(Reply reply, const std::optional<FaultRule> &fault, httplib::Response &response);
    // Sleeps unless the station stops first; false when it stopped.
    bool pause(std::chrono::milliseconds duration);

    const StationOptions options_;  // immutable
    const SongLibrary library_;     // immutable
    AudioCache audio_;
    RadioState radio_;
    LastFmService lastFm_;
    const LyricsServer lyrics_;
    RequestLog log_;
    FaultRules faults_;

    std::unique_ptr<LoopbackServer> server_;  // made in start(), used by the serving thread
    std::thread thread_;
    uint16_t port_ = 0;  // set by start() before serving begins

    std::mutex stopMutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;  // guarded by stopMutex_
};

}  // namespace station
