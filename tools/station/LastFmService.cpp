/*
 * Answers Last.fm's web authorization page and its API. authorizationPage hands out a one-use
 * token through a redirect. api checks the verb, the escapes, the key and the signature before
 * dispatching. auth.getSession trades a token for a session key, and the two track methods record
 * submissions only for a known session key. tokens_, sessionKeys_, the batch counter and the
 * submission lists are shared with the getters through mutex_.
 */
#include "LastFmService.h"

#include <openssl/evp.h>

#include <charconv>
#include <random>

namespace station {

namespace {

std::string randomHex(size_t length) {
    // The static generator is shared by every worker thread, so its own mutex serialises draws.
    // Each draw picks one of the 16 hex digits.
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard lock(mutex);
    std::string out;
    while (out.size() < length) {
        out += "0123456789abcdef"[random() % 16];
    }
    return out;
}

// Escapes the characters that could end an element or a double-quoted attribute.
std::string xmlText(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

constexpr const char *kXmlHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// Last.fm's error form: the status of the HTTP answer and the code inside it.
Reply failure(int httpStatus, int code, const std::string &message) {
    return Reply::xml(std::string(kXmlHead) + "<lfm status=\"failed\">\n<error code=\"" +
                          std::to_string(code) + "\">" + xmlText(message) + "</error>\n</lfm>\n",
                      httpStatus);
}

}  // namespace

std::string LastFmService::signature(const FormFields &fields) {
    std::string text;
    // FormFields is a std::map, so names come in ascending order whatever order the request used.
    // For api_key=K, method=M and api_sig=S, the digest covers "api_keyKmethodM" followed by the
    // secret.
    for (const auto &[name, value] : fields) {
        if (name != "api_sig" && name != "format" && name != "callback") {
            text += name + value;
        }
    }
    text += kSharedSecret;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    std::string hex;
    // Each byte becomes two lowercase hex digits, high nibble first.
    for (unsigned int i = 0; i < size; ++i) {
        hex += "0123456789abcdef"[digest[i] >> 4];
        hex += "0123456789abcdef"[digest[i] & 15];
    }
    return hex;
}

Reply LastFmService::authorizationPage(const RecordedRequest &request) {
    auto fields = parseForm(request.query);
    // A missing api_key reads as empty and fails like a wrong one.
    if (!fields || (*fields)["api_key"] != kApiKey) {
        return Reply{403,
                     "text/html; charset=utf-8",
                     "<html><body><h1>Invalid API key</h1></body></html>\n",
                     {}};
    }
    const std::string callback = (*fields)["cb"];
    if (callback.empty()) {
        return Reply{400,
                     "text/html; charset=utf-8",
                     "<html><body><h1>Missing callback</h1></body></html>\n",
                     {}};
    }
    std::string token = randomHex(32);
    {
        std::lock_guard lock(mutex_);
        tokens_.insert(token);
    }
    const char *join = callback.find('?') == std::string::npos ? "?" : "&";
    Reply reply{302,
                "text/html; charset=utf-8",
                "<html><body>Authorized. Returning to the application.</body></html>\n",
                {}};
    reply.headers.emplace_back("Location", callback + join + "token=" + token);
    return reply;
}

Reply LastFmService::api(const RecordedRequest &request) {
    if (request.method != "GET" && request.method != "POST") {
        return failure(405, 3, "Invalid Method - No method with that name in this package");
    }
    auto fields = parseForm(request.method == "GET" ? request.query : request.body);
    if (!fields) {
        return failure(400, 6, "Invalid parameters - broken percent escape");
    }
    if ((*fields)["api_key"] != kApiKey) {
        return failure(403, 10, "Invalid API key - You must be granted a valid key by last.fm");
    }
    // api_sig is left out of its own digest, so the sent value is compared against a digest of the
    // other fields. A call without api_sig fails.
    if (!fields->count("api_sig") || (*fields)["api_sig"] != signature(*fields)) {
        return failure(403, 13, "Invalid method signature supplied");
    }
    const std::string method = (*fields)["method"];
    if (method == "auth.getSession") {
        return getSession(*fields);
    }
    // Only auth.getSession may come by GET. A GET with no method at all also ends here, because
    // the missing method reads as empty.
    if (request.method != "POST") {
        return failure(405, 3, "Invalid Method - " + method + " must be posted");
    }
    if (method == "track.updateNowPlaying") {
        return submit(*fields, false);
    }
    if (method == "track.scrobble") {
        return submit(*fields, true);
    }
    return failure(400, 3, "Invalid Method - No method with that name in this package");
}

Reply LastFmService::getSession(const FormFields &fields) {
    // The key is made before mutex_ is taken, so randomHex's own lock is never taken inside
    // mutex_.
    std::string key = randomHex(32);
    {
        std::lock_guard lock(mutex_);
        // A missing token looks up the empty string, which is never stored. Erasing the token on
        // exchange makes each token good for one session only.
        auto token = tokens_.find(fields.count("token") ? fields.at("token") : std::string{});
        if (token == tokens_.end()) {
            return failure(403, 4, "Invalid authentication token supplied");
        }
        tokens_.erase(token);
        sessionKeys_.insert(key);
    }
    return Reply::xml(std::string(kXmlHead) + "<lfm status=\"ok\">\n<session>\n<name>" + kUserName +
                      "</name>\n<key>" + key +
                      "</key>\n<subscriber>0</subscriber>\n</session>\n</lfm>\n");
}

Reply LastFmService::submit(const FormFields &fields, bool scrobble) {
    auto field = [&fields](const std::string &name) {
        auto it = fields.find(name);
        return it == fields.end() ? std::string{} : it->second;
    };
    // A scrobble names its tracks either plainly or as an array "track[0]", "track[1]", ...
    const bool array = scrobble && fields.count("track[0]");
    std::vector<Submission> submissions;
    // In array form, entries are read from index 0 up to the first missing "track[i]", and at most
    // 50 are read. For example, track[0], track[1] and track[3] give two entries.
    for (size_t i = 0; i < (array ? kMaxScrobbleBatch : 1); ++i) {
        const std::string suffix = array ? "[" + std::to_string(i) + "]" : "";
        if (array && !fields.count("track" + suffix)) {
            break;
        }
        Submission submission{field("track" + suffix), field("artist" + suffix),
                              field("timestamp" + suffix), field("sk"), 0};
        if (submission.track.empty() || submission.artist.empty()) {
            return failure(400, 6, "Invalid parameters - track and artist are required");
        }
        int64_t seconds = 0;
        const std::string &timestamp = submission.timestamp;
        auto [end, error] =
            std::from_chars(timestamp.data(), timestamp.data() + timestamp.size(), seconds);
        // A scrobble timestamp must parse completely as a 64-bit integer, so "" and "12a" fail.
        // Now-playing updates ignore the result.
        if (scrobble && (error != std::errc{} || end != timestamp.data() + timestamp.size())) {
            return failure(400, 6, "Invalid parameters - timestamp must be whole seconds");
        }
        submissions.push_back(std::move(submission));
    }
    {
        std::lock_guard lock(mutex_);
        // The session check runs after the field checks, so malformed input reports code 6 even
        // when the key is also bad. Nothing is recorded unless the key is known.
        if (!sessionKeys_.count(field("sk"))) {
            return failure(403, 9, "Invalid session key - Please re-authenticate");
        }
        // Only accepted scrobble requests advance the counter, so batch numbers run 1, 2, 3
        // without gaps. All entries of one request share its number.
        const size_t batch = scrobble ? ++scrobbleRequests_ : 0;
        for (Submission &submission : submissions) {
            submission.batch = batch;
            (scrobble ? scrobbles_ : nowPlaying_).push_back(submission);
        }
    }
    auto trackText = [](const Submission &submission) {
        return "<track corrected=\"0\">" + xmlText(submission.track) +
               "</track>\n<artist corrected=\"0\">" + xmlText(submission.artist) + "</artist>\n";
    };
    if (scrobble) {
        std::string body = std::string(kXmlHead) + "<lfm status=\"ok\">\n<scrobbles accepted=\"" +
                           std::to_string(submissions.size()) + "\" ignored=\"0\">\n";
        for (const Submission &submission : submissions) {
            body += "<scrobble>\n" + trackText(submission) + "<timestamp>" + submission.timestamp +
                    "</timestamp>\n</scrobble>\n";
        }
        return Reply::xml(body + "</scrobbles>\n</lfm>\n");
    }
    // A now-playing call always builds exactly one entry, so front() exists.
    return Reply::xml(std::string(kXmlHead) + "<lfm status=\"ok\">\n<nowplaying>\n" +
                      trackText(submissions.front()) + "</nowplaying>\n</lfm>\n");
}

std::vector<std::string> LastFmService::sessionKeys() const {
    std::lock_guard lock(mutex_);
    // The copy is taken under the lock, so callers get a snapshot. Keys come out in sorted order.
    return {sessionKeys_.begin(), sessionKeys_.end()};
}

std::vector<LastFmService::Submission> LastFmService::nowPlaying() const {
    std::lock_guard lock(mutex_);
    return nowPlaying_;
}

std::vector<LastFmService::Submission> LastFmService::scrobbles() const {
    std::lock_guard lock(mutex_);
    return scrobbles_;
}

}  // namespace station
