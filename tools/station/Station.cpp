/*
 * Runs a loopback HTTP server in which every request, whatever its method or path, goes through
 * handle(). Paths under /__station/ go to inspect() and are neither logged nor faulted. Every
 * other request is logged, paired with whatever fault rule faults_.take gives for its path,
 * answered by route() or by an injected status, then possibly rewritten and written out by send().
 * route() dispatches by exact path or prefix to the radio state, lyrics and Last.fm objects, or to
 * audio() and albumArt(), which make MP3s through the cache and PNG pictures on demand. stop()
 * sets the shared stopping_ flag and signals its condition variable, which wakes every pause(),
 * before it joins the serving thread.
 */
#include "Station.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <thread>

#include "JsonText.h"
#include "LoopbackServer.h"
#include "Mp3Writer.h"
#include "PngImage.h"

namespace station {

namespace {

// The body a "garbage" fault swaps in: it is neither whole HTML nor whole JSON, since it ends
// inside an open array.
constexpr const char *kGarbage = "<html>station garbage</html>\n{\"r\":0,\"song\":[";

// The update feed: an older release and the newest, each with its download page.
std::string appcast(const std::string &baseUrl) {
    // Builds one feed entry: build is the machine-compared number (sparkle:version), and version
    // is the display string used in the title, the download link and the .deb file name; the
    // length is always "0".
    auto item = [&](const std::string &build, const std::string &version) {
        return "    <item>\n      <title>Orvella " + version + "</title>\n      <link>" + baseUrl +
               "/download/" + version + "</link>\n      <enclosure url=\"" + baseUrl +
               "/download/orvella_" + version + "_amd64.deb\" sparkle:version=\"" + build +
               "\" sparkle:shortVersionString=\"" + version +
               "\" length=\"0\" type=\"application/vnd.debian.binary-package\"/>\n    </item>\n";
    };
    // Lists build 1 (0.0.1) first and then kAppcastVersion (9.0.0), so a client comparing build
    // numbers finds the second one newest.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" "
           "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
           "  <channel>\n    <title>Orvella</title>\n" +
           item("1", "0.0.1") + item(Station::kAppcastVersion, "9.0.0") + "  </channel>\n</rss>\n";
}

// The error_code overload of temp_directory_path reports failure in code instead of throwing; in
// that case the folder goes under /tmp.
std::filesystem::path defaultCacheDir() {
    std::error_code code;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(code);
    return (code ? std::filesystem::path("/tmp") : temporary) / "orvella-station";
}

// The demo catalog gets songSeconds as given, 0 included, while the tone library turns 0 or a
// negative value into 3 seconds.
SongLibrary makeLibrary(const StationOptions &options) {
    if (options.demo) {
        return SongLibrary::demo(options.songSeconds);
    }
    return SongLibrary::tones(options.songSeconds > 0 ? options.songSeconds : 3);
}

// Each channel is a triangle wave of h*6, shifted by offset, clamped to [0,1] and mapped to
// 40..40+200*lightness, which stays below 256 for lightness up to 1. For example h=0, lightness
// 0.4: channel(0) gives |0-3|-1=2, clamped to 1, so 120; channel(4) gives |4-3|-1=0, so 40;
// channel(2) also gives 40. The result is {120,40,40}.
Rgb hue(double h, double lightness) {
    auto channel = [&](double offset) {
        double value = std::fabs(std::fmod(h * 6 + offset, 6.0) - 3) - 1;
        return static_cast<uint8_t>(std::clamp(value, 0.0, 1.0) * 200 * lightness + 40);
    };
    return {channel(0), channel(4), channel(2)};
}

}  // namespace

// Members are built in declaration order, so later initializers read options_ rather than the
// moved-from parameter, and radio_ and lyrics_ receive a library_ that already exists.
Station::Station(StationOptions options)
    : options_(std::move(options)),
      library_(makeLibrary(options_)),
      audio_(options_.cacheDir.empty() ? defaultCacheDir() : options_.cacheDir),
      radio_(library_, options_.accounts, options_.radio),
      lyrics_(library_) {}

// Joins the serving thread; destroying a joinable std::thread would call std::terminate. stop()
// also works when start() never ran.
Station::~Station() {
    stop();
}

// stop() does not reset server_, so a second start() on the same Station, whether or not it was
// stopped in between, gets this error.
std::string Station::start() {
    if (server_) {
        return "the station is already serving";
    }
    server_ = std::make_unique<LoopbackServer>();
    server_->set_keep_alive_max_count(100);
    // Delayed and throttled answers hold a worker each; leave room for the rest.
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    // One handler takes every method and path, so a wrong method on a known path gets route()'s
    // 405 rather than a 404 from the library.
    auto handler = [this](const httplib::Request &request, httplib::Response &response) {
        handle(request, response);
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    server_->Patch(".*", handler);
    server_->Options(".*", handler);
    // bind_to_port reports a bool and bind_to_any_port a port or a negative number; both paths
    // leave -1 on failure.
    int port = -1;
    if (options_.port != 0) {
        port = server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1;
    } else {
        port = server_->bind_to_any_port("127.0.0.1");
    }
    // Drops the server so that a later start() can try again; with an ephemeral request the
    // message shows port 0.
    if (port <= 0) {
        server_.reset();
        return "cannot listen on 127.0.0.1 port " + std::to_string(options_.port);
    }
    // Set before the serving thread exists, so handlers calling baseUrl() see the real port.
    port_ = static_cast<uint16_t>(port);
    // The socket already listens, so clients may connect before the thread accepts.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // cpp-httplib's stop() does nothing until the serving loop has begun, so a stop right after
    // start would leave the thread in accept() for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every millisecond for up to 10 s.
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return "the server thread did not start serving";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
}

// stopping_ is set under the lock before notify_all, so a pause() cannot check its predicate and
// then miss the wake-up. The flag is never cleared, so any later pause() returns false at once;
// delayed and throttled answers end instead of sleeping on.
void Station::stop() {
    {
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    if (server_) {
        server_->shutDown();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string Station::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

// The predicate form of wait_for returns the predicate's value, so this is true when the full
// duration passed without a stop.
bool Station::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(stopMutex_);
    return !stopped_.wait_for(lock, duration, [this] { return stopping_; });
}

void Station::handle(const httplib::Request &request, httplib::Response &response) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    // The query is the raw, undecoded text after the first '?' of the target.
    if (size_t mark = request.target.find('?'); mark != std::string::npos) {
        recorded.query = request.target.substr(mark + 1);
    }
    recorded.headers = LoopbackServer::currentHeaders();
    recorded.body = request.body;

    // Inspection requests skip the log and the faults, so tests can read or change the station
    // without leaving traces in the log.
    if (recorded.path.starts_with("/__station/")) {
        send(inspect(recorded), std::nullopt, response);
        return;
    }
    log_.record(recorded);
    std::optional<FaultRule> fault = faults_.take(recorded.path);
    // The delay comes before routing; if the station stops meanwhile, the answer is a bare 503 and
    // route() never runs.
    if (fault && fault->delayMs > 0 && !pause(std::chrono::milliseconds(fault->delayMs))) {
        response.status = 503;
        return;
    }
    // An injected status stands for a server that never got to the request: nothing it asked
    // for happens.
    Reply reply = fault && fault->status != 0
                      ? Reply::text(fault->status, "station: injected status " +
                                                       std::to_string(fault->status) + "\n")
                      : route(recorded);
    // Overrides apply in order: garbage, then an explicit body, then ID3 padding. A rule with both
    // garbage and a body ends up with its body, and padding applies to whatever body is left, but
    // only for audio/mpeg replies.
    if (fault && fault->garbage) {
        reply.body = kGarbage;
    }
    if (fault && !fault->body.empty()) {
        reply.body = fault->body;
    }
    if (fault && fault->id3Padding > 0 && reply.contentType == "audio/mpeg") {
        reply.body = withId3Padding(std::move(reply.body), fault->id3Padding);
    }
    send(std::move(reply), fault, response);
}

// HEAD counts as GET. only() calls answer solely when the method is allowed, so a wrong method
// causes no side effect such as a login.
Reply Station::route(const RecordedRequest &request) {
    const std::string &path = request.path;
    const bool get = request.method == "GET" || request.method == "HEAD";
    const bool post = request.method == "POST";
    auto only = [&](bool allowed, auto answer) -> Reply {
        return allowed ? answer() : Reply::text(405, "method " + request.method + " not allowed\n");
    };
    if (path == "/j/mine/playlist") {
        return only(get, [&] { return radio_.playlist(request, baseUrl()); });
    }
    if (path == "/j/new_captcha") {
        return only(get, [&] { return radio_.newCaptcha(); });
    }
    if (path == "/misc/captcha") {
        return only(get, [&] { return radio_.captchaImage(request); });
    }
    if (path == "/j/login") {
        return only(post, [&] { return radio_.login(request); });
    }
    if (path == "/misc/channels.json") {
        return only(get, [&] { return radio_.channelsFile(); });
    }
    if (path == "/appcast.xml") {
        return only(get, [&] { return Reply::xml(appcast(baseUrl())); });
    }
    if (path == "/api/song/info") {
        return only(get, [&] { return radio_.songInfo(request); });
    }
    if (path == "/dll/lyricsvr.dll") {
        return only(get, [&] { return lyrics_.answer(request.query); });
    }
    if (path == "/api/auth/" || path == "/api/auth") {
        return only(get, [&] { return lastFm_.authorizationPage(request); });
    }
    // No method check here; api() receives every method.
    if (path == "/2.0/" || path == "/2.0") {
        return lastFm_.api(request);
    }
    if (path.starts_with("/audio/")) {
        return only(get, [&] { return audio(path); });
    }
    if (path.starts_with("/mpic/") || path.starts_with("/lpic/")) {
        return only(get, [&] { return albumArt(path); });
    }
    return Reply::text(404, "station: nothing at " + path + "\n");
}

// Trace of "/audio/12-128.mp3": name is "12-128.mp3" and dash is 2. rate is substr(3, 10-2-5=3),
// which is "128", so kbps is 128 and the song looked up is "12". Rates other than 64, 128 and 192
// give 404. Since the first '-' splits the name, a sid containing '-' is never found.
Reply Station::audio(const std::string &path) {
    // "/audio/<sid>-<kbps>.mp3"
    std::string_view name = std::string_view(path).substr(std::string_view("/audio/").size());
    const size_t dash = name.find('-');
    const Song *song = nullptr;
    int kbps = 0;
    if (dash != std::string_view::npos && name.ends_with(".mp3")) {
        const std::string_view rate = name.substr(dash + 1, name.size() - dash - 5);
        kbps = rate == "64" ? 64 : rate == "128" ? 128 : rate == "192" ? 192 : 0;
        song = kbps ? library_.find(name.substr(0, dash)) : nullptr;
    }
    if (!song) {
        return Reply::text(404, "station: no audio at " + path + "\n");
    }
    AudioCache::Mp3 mp3 = audio_.mp3(*song, kbps);
    // A null bytes means encoding failed; error carries the reason.
    if (!mp3.bytes) {
        return Reply::text(500, "station: " + mp3.error + "\n");
    }
    // Accept-Ranges pairs with send() leaving status unset for 200, so that range requests can get
    // 206.
    Reply reply{200, "audio/mpeg", *mp3.bytes, {}};
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    return reply;
}

Reply Station::albumArt(const std::string &path) const {
    // "/mpic/s<sid>.png" or "/lpic/s<sid>.png"
    std::string_view name = std::string_view(path).substr(std::string_view("/mpic/").size());
    const Song *song = nullptr;
    if (name.starts_with('s') && name.ends_with(".png")) {
        song = library_.find(name.substr(1, name.size() - 5));
    }
    if (!song) {
        return Reply::text(404, "station: no picture at " + path + "\n");
    }
    // The large form ("lpic") is what the panel blurs; the medium one is a thumbnail.
    const int size = path.starts_with("/lpic/") ? 300 : 100;
    // The background hue is the fractional part of sid*0.137; sid "10" gives 1.37, so 0.37.
    const double h = std::fmod(std::stod(song->sid) * 0.137, 1.0);
    PngImage image(size, size, hue(h, 0.4));
    // Pixels within 0.45*size of the centre get concentric bands: cos(ring*60) varies lightness
    // between 0.6 and 1, and the hue drifts by up to 0.135 towards the edge.
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double dx = x - size / 2.0, dy = y - size / 2.0;
            double ring = std::sqrt(dx * dx + dy * dy) / size;
            if (ring < 0.45) {
                double shade = 0.5 + 0.5 * std::cos(ring * 60);
                image.set(x, y, hue(std::fmod(h + ring * 0.3, 1.0), 0.6 + 0.4 * shade));
            }
        }
    }
    // A pale square of size/10 at the centre, 30 px for the 300 px picture.
    image.fillRect(size / 2 - size / 20, size / 2 - size / 20, size / 10, size / 10,
                   {240, 240, 230});
    return Reply{200, "image/png", image.encode(), {}};
}

void Station::send(Reply reply, const std::optional<FaultRule> &fault,
                   httplib::Response &response) {
    // Left unset for 200, so that cpp-httplib answers a Range request with 206.
    if (reply.status != 200) {
        response.status = reply.status;
    }
    for (const auto &[name, value] : reply.headers) {
        response.set_header(name, value);
    }
    // Any of cut, throttle or missing length switches to a content provider; otherwise the whole
    // body is set at once.
    const bool shaped =
        fault && (fault->cutAfter >= 0 || fault->bytesPerSecond > 0 || fault->noContentLength);
    if (!shaped) {
        response.set_content(std::move(reply.body), reply.contentType);
        return;
    }
    // The body and the byte counter are shared, because the provider lambdas are copied and called
    // after send() returns; rule is copied for the same reason.
    auto body = std::make_shared<const std::string>(std::move(reply.body));
    auto sent = std::make_shared<int64_t>(0);  // body bytes this answer has written
    const FaultRule rule = *fault;
    // Writes the next piece of the body from offset; false ends the answer by dropping the
    // connection (a cut body, or the end of a body without length).
    auto writePiece = [this, body, sent, rule](size_t offset, size_t length,
                                               httplib::DataSink &sink) {
        // Once cutAfter bytes are out, returning false drops the connection, so the client gets
        // fewer bytes than the length it was given. With cutAfter 0, nothing is sent.
        if (rule.cutAfter >= 0 && *sent >= rule.cutAfter) {
            return false;
        }
        // A throttled piece is a tenth of a second's worth, at least 1 byte. At 16000 B/s that is
        // 1600 bytes followed by a 1600*1000/16000 = 100 ms pause. Unthrottled pieces are 64 KiB.
        int64_t piece =
            rule.bytesPerSecond > 0 ? std::max<int64_t>(1, rule.bytesPerSecond / 10) : 64 * 1024;
        piece = std::min<int64_t>(piece, static_cast<int64_t>(length));
        // Never passes the cut. With cutAfter 1000, the first call writes 1000 bytes and the next
        // one returns false.
        if (rule.cutAfter >= 0) {
            piece = std::min(piece, rule.cutAfter - *sent);
        }
        if (rule.bytesPerSecond > 0 &&
            !pause(std::chrono::milliseconds(piece * 1000 / rule.bytesPerSecond))) {
            return false;
        }
        // A failed write means the client is gone, so the answer ends.
        if (!sink.write(body->data() + offset, static_cast<size_t>(piece))) {
            return false;
        }
        *sent += piece;
        return true;
    };
    // Without a length, the client can only find the end of the body by the connection closing,
    // hence Connection: close.
    if (rule.noContentLength) {
        response.set_header("Connection", "close");
        response.set_content_provider(reply.contentType,
                                      [body, writePiece](size_t offset, httplib::DataSink &sink) {
                                          if (offset >= body->size()) {
                                              // cpp-httplib would keep the connection open; closing
                                              // it ends the body.
                                              return false;
                                          }
                                          return writePiece(offset, body->size() - offset, sink);
                                      });
    } else {
        // With a size, the library sends Content-Length and can serve byte ranges.
        response.set_content_provider(body->size(), reply.contentType, writePiece);
    }
}

}  // namespace station

namespace station {

namespace {

// timestamp and batch are left out when empty or zero.
XJSONRef<XJSONValue> submissions(const std::vector<LastFmService::Submission> &list) {
    auto out = XJSONMutableArray::make();
    for (const LastFmService::Submission &submission : list) {
        auto entry = XJSONMutableDictionary::make();
        entry->setObject("track", json::string(submission.track));
        entry->setObject("artist", json::string(submission.artist));
        if (!submission.timestamp.empty()) {
            entry->setObject("timestamp", json::string(submission.timestamp));
        }
        entry->setObject("sk", json::string(submission.sessionKey));
        if (submission.batch != 0) {
            entry->setObject("batch", XJSONNumber::integer(static_cast<int64_t>(submission.batch)));
        }
        out->addObject(entry);
    }
    return out;
}

// std::map keeps the accounts in sorted key order in the output.
XJSONRef<XJSONValue> songLists(const std::map<std::string, std::vector<std::string>> &lists) {
    auto out = XJSONMutableDictionary::make();
    for (const auto &[account, sids] : lists) {
        out->setObject(account, json::strings(sids));
    }
    return out;
}

}  // namespace

Reply Station::inspect(const RecordedRequest &request) {
    if (request.path == "/__station/requests" && request.method == "GET") {
        return Reply::json(log_.toJson());
    }
    // Answers "[]", which is what GET would now return for the emptied log.
    if (request.path == "/__station/requests" && request.method == "DELETE") {
        log_.clear();
        return Reply::json("[]");
    }
    if (request.path == "/__station/state" && request.method == "GET") {
        return Reply::json(stateJson());
    }
    // On a parse error the answer is 400 and the current rules stay as they were.
    if (request.path == "/__station/faults" && request.method == "POST") {
        std::string error;
        auto rules = FaultRules::parse(request.body, error);
        if (!rules) {
            return Reply::text(400, "station: " + error + "\n");
        }
        faults_.set(std::move(*rules));
        return Reply::text(200, "ok\n");
    }
    return Reply::text(404,
                       "station: no inspection path " + request.method + " " + request.path + "\n");
}

// Gathers likes, bans, Last.fm submissions, session tokens, captcha solutions, the song catalog
// and account credentials into one JSON object.
std::string Station::stateJson() const {
    auto state = XJSONMutableDictionary::make();
    state->setObject("likes", songLists(radio_.likes()));
    state->setObject("bans", songLists(radio_.bans()));
    state->setObject("scrobbles", submissions(lastFm_.scrobbles()));
    state->setObject("now_playing", submissions(lastFm_.nowPlaying()));

    auto douban = XJSONMutableDictionary::make();
    // Maps each session token to its user id.
    for (const auto &[token, userId] : radio_.sessions()) {
        douban->setObject(token, json::integer(userId));
    }
    auto sessions = XJSONMutableDictionary::make();
    sessions->setObject("douban", douban);
    sessions->setObject("lastfm", json::strings(lastFm_.sessionKeys()));
    state->setObject("sessions", sessions);

    auto captchas = XJSONMutableDictionary::make();
    for (const auto &[id, solution] : radio_.captchas()) {
        captchas->setObject(id, json::string(solution));
    }
    state->setObject("captchas", captchas);

    auto songs = XJSONMutableArray::make();
    for (const Song &song : library_.songs()) {
        auto entry = XJSONMutableDictionary::make();
        entry->setObject("sid", json::string(song.sid));
        entry->setObject("title", json::string(song.title));
        entry->setObject("artist", json::string(song.artist));
        entry->setObject("albumtitle", json::string(song.albumTitle));
        entry->setObject("seconds", json::integer(song.seconds));
        entry->setObject("tone_hz", json::real(song.toneHz));
        entry->setObject("lyrics_id", json::integer(song.lyricsId));
        entry->setObject("song_info_lyric", json::boolean(song.songInfoHasLyric));
        songs->addObject(entry);
    }
    state->setObject("songs", songs);

    auto accounts = XJSONMutableArray::make();
    for (const Account &account : radio_.accounts()) {
        auto entry = XJSONMutableDictionary::make();
        entry->setObject("id", json::integer(account.id));
        entry->setObject("email", json::string(account.email));
        entry->setObject("password", json::string(account.password));
        entry->setObject("name", json::string(account.name));
        accounts->addObject(entry);
    }
    state->setObject("accounts", accounts);
    return json::text(*state);
}

}  // namespace station
