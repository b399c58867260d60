/*
 * Holds the mutable state of the radio endpoints and answers them: captchas, login, playlists with
 * like and ban reports, song info and the channel list. One mutex guards captchas, sessions,
 * likes, bans, cursors and options, while the library and account list are only read. Login
 * consumes a captcha and issues a dbcl2 cookie of the form "id:token", which accountOf checks
 * against sessions_. playlist then keys likes, bans and per-channel cursors by that account id, or
 * by kAnonymous. The getters at the end return copies taken under the lock.
 */
#include "RadioState.h"

#include <algorithm>
#include <random>

#include "Form.h"
#include "JsonText.h"
#include "PngImage.h"

namespace station {

namespace {

std::string randomText(size_t length, std::string_view alphabet) {
    // One generator seeded from random_device is shared by every caller, so the mutex serializes
    // its use. Each call returns exactly length characters from alphabet.
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard lock(mutex);
    std::string out;
    while (out.size() < length) {
        out += alphabet[random() % alphabet.size()];
    }
    return out;
}

constexpr std::string_view kLetters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

Reply refusal(const std::string &key, const std::string &message) {
    // A refusal is a JSON body with r=1 and the message under the given key: "err_msg" for login,
    // "err" for playlist.
    auto answer = XJSONMutableDictionary::make();
    answer->setObject("r", json::integer(1));
    answer->setObject(key, json::string(message));
    return Reply::json(json::text(*answer));
}

std::string field(const FormFields &fields, const char *name) {
    // An absent field reads as an empty string, so callers that must tell absent from empty check
    // count first.
    auto it = fields.find(name);
    return it == fields.end() ? std::string{} : it->second;
}

bool validHistory(std::string_view history) {
    // "|sid:t" entries, at most 20 of them.
    int entries = 0;
    // An empty history is valid. Each pass takes one entry that starts with '|', and a 21st entry
    // fails.
    while (!history.empty()) {
        if (history[0] != '|' || ++entries > 20) {
            return false;
        }
        size_t end = history.find('|', 1);
        std::string_view entry = history.substr(1, end == std::string_view::npos ? end : end - 1);
        size_t colon = entry.find(':');
        // An entry needs a non-empty sid, a colon and exactly one type letter from "nesrub".
        // Example: "|12:s|34:p" fails on p, and "|12:ss" fails on its length.
        if (colon == 0 || colon == std::string_view::npos || entry.size() != colon + 2 ||
            std::string_view("nesrub").find(entry[colon + 1]) == std::string_view::npos) {
            return false;
        }
        history = end == std::string_view::npos ? std::string_view{} : history.substr(end);
    }
    return true;
}

}  // namespace

RadioState::RadioState(const SongLibrary &library, std::vector<Account> accounts,
                       RadioOptions options)
    : library_(library), accounts_(std::move(accounts)), options_(std::move(options)) {}

void RadioState::setOptions(RadioOptions options) {
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
}

Reply RadioState::newCaptcha() {
    // Ids are 20 random letters plus ":en", and solutions are five digits. Each pair is stored
    // until a login attempt consumes it.
    std::string id = randomText(20, kLetters) + ":en";
    std::string solution = randomText(5, "0123456789");
    {
        std::lock_guard lock(mutex_);
        captchas_[id] = solution;
    }
    // A JSON string on its own, as the service answers.
    return Reply{200, "text/html; charset=utf-8", "\"" + id + "\"", {}};
}

Reply RadioState::captchaImage(const RecordedRequest &request) const {
    auto fields = parseForm(request.query);
    std::string solution;
    if (fields) {
        solution = captchaSolution(field(*fields, "id"));
    }
    // An unparsable query, a missing id and an unknown id all end here, because each leaves the
    // solution empty.
    if (solution.empty()) {
        return Reply::text(404, "no captcha with that id\n");
    }
    PngImage image(250, 40, {245, 242, 230});
    // Short dashes every 7 pixels, at row (x*13)%40, add noise. The digits use 4-pixel dots spaced
    // 24 pixels apart, so five of them cover x 60 to 176 and y 6 to 34.
    for (int x = 0; x < 250; x += 7) {
        image.fillRect(x, (x * 13) % 40, 5, 1, {190, 180, 160});
    }
    image.drawDigits(60, 6, 4, solution, {40, 60, 90});
    return Reply{200, "image/png", image.encode(), {}};
}

Reply RadioState::login(const RecordedRequest &request) {
    auto fields = parseForm(request.body);
    if (!fields) {
        return refusal("err_msg", "the form is not URL-encoded");
    }
    // All six fields must be present, remember included, although its value is never read.
    for (const char *name :
         {"source", "alias", "form_password", "remember", "captcha_solution", "captcha_id"}) {
        if (!fields->count(name)) {
            return refusal("err_msg", std::string("missing form field ") + name);
        }
    }
    if (field(*fields, "source") != "radio") {
        return refusal("err_msg", "source must be radio");
    }
    {
        std::lock_guard lock(mutex_);
        auto captcha = captchas_.find(field(*fields, "captcha_id"));
        if (captcha == captchas_.end()) {
            return refusal("err_msg", "unknown captcha");
        }
        // The solution is copied before erase invalidates the iterator.
        const std::string solution = captcha->second;
        // Each captcha serves one attempt, right or wrong.
        captchas_.erase(captcha);
        if (field(*fields, "captcha_solution") != solution) {
            return refusal("err_msg", "wrong captcha");
        }
    }
    // Both the email (sent as alias) and the password must match the same account exactly.
    auto account = std::find_if(accounts_.begin(), accounts_.end(), [&](const Account &a) {
        return a.email == field(*fields, "alias") && a.password == field(*fields, "form_password");
    });
    if (account == accounts_.end()) {
        return refusal("err_msg", "wrong email or password");
    }
    // The token maps to the account id, and the dbcl2 cookie carries both as "id:token" for
    // accountOf to check.
    const std::string token = randomText(11, kLetters);
    {
        std::lock_guard lock(mutex_);
        sessions_[token] = account->id;
    }
    auto info = XJSONMutableDictionary::make();
    info->setObject("id", json::string(std::to_string(account->id)));
    info->setObject("name", json::string(account->name));
    // uid is the part of the email before '@', or the whole email when there is no '@'.
    info->setObject("uid", json::string(account->email.substr(0, account->email.find('@'))));
    auto answer = XJSONMutableDictionary::make();
    answer->setObject("r", json::integer(0));
    answer->setObject("user_info", info);
    Reply reply = Reply::json(json::text(*answer));
    reply.headers = {
        {"Set-Cookie", "bid=" + randomText(11, kLetters) + "; Path=/; Max-Age=31536000"},
        {"Set-Cookie",
         "dbcl2=\"" + std::to_string(account->id) + ":" + token + "\"; Path=/; HttpOnly"},
        {"Set-Cookie", "ck=" + randomText(4, kLetters) + "; Path=/"}};
    return reply;
}

std::string RadioState::accountOf(const RecordedRequest &request) const {
    const std::string cookieText = request.header("Cookie");
    std::string_view rest = cookieText;
    // Walks the ';'-separated pairs of the Cookie header. For each dbcl2 value, quoted or not, the
    // text after the first colon must be a known token whose account id prints exactly as the text
    // before it. Example: dbcl2="42:AbC" matches only if AbC maps to 42. Otherwise the next pair
    // is tried, and an empty result means no login.
    while (!rest.empty()) {
        size_t end = rest.find(';');
        std::string_view pair = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        while (pair.starts_with(' ')) {
            pair.remove_prefix(1);
        }
        if (!pair.starts_with("dbcl2=")) {
            continue;
        }
        std::string_view value = pair.substr(6);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        size_t colon = value.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        std::lock_guard lock(mutex_);
        auto session = sessions_.find(std::string(value.substr(colon + 1)));
        if (session != sessions_.end() &&
            std::to_string(session->second) == value.substr(0, colon)) {
            return std::to_string(session->second);
        }
    }
    return {};
}

void RadioState::applyReport(const std::string &account, char type, const std::string &sid) {
    std::lock_guard lock(mutex_);
    // Both lists are created for the account even when the type changes nothing.
    std::vector<std::string> &likes = likes_[account];
    std::vector<std::string> &bans = bans_[account];
    auto forget = [&sid](std::vector<std::string> &list) {
        list.erase(std::remove(list.begin(), list.end(), sid), list.end());
    };
    // 'r' moves the sid to the end of the likes and 'u' removes it from them. 'b' removes it from
    // the likes and moves it to the end of the bans.
    if (type == 'r') {
        forget(likes);
        likes.push_back(sid);
    } else if (type == 'u') {
        forget(likes);
    } else if (type == 'b') {
        forget(likes);
        forget(bans);
        bans.push_back(sid);
    }
}

std::vector<const Song *> RadioState::pickSongs(const std::string &account,
                                                const std::string &channel) {
    std::vector<const Song *> candidates;
    std::lock_guard lock(mutex_);
    if (channel == kRedHeartChannel) {
        // The red-heart channel draws from the liked sids in the order they were liked, and bans
        // are not applied to it.
        for (const std::string &sid : likes_[account]) {
            candidates.push_back(library_.find(sid));
        }
    } else {
        // The personal channel plays from the whole library.
        candidates = library_.channelSongs(channel == "0" ? std::string_view{} : channel);
        const std::vector<std::string> &bans = bans_[account];
        std::erase_if(candidates, [&bans](const Song *song) {
            return std::find(bans.begin(), bans.end(), song->sid) != bans.end();
        });
    }
    std::vector<const Song *> picked;
    if (candidates.empty()) {
        return picked;
    }
    // Each account and channel pair has its own cursor that keeps growing across calls, so
    // successive playlists rotate through the candidates. Example: with 5 candidates, playlistSize
    // 3 and cursor 4, the picks are 4, 0 and 1, and the cursor ends at 7.
    size_t &cursor = cursors_[{account, channel}];
    // The count is capped at the number of candidates, so one playlist never repeats a song.
    const size_t count = std::min<size_t>(options_.playlistSize, candidates.size());
    for (size_t i = 0; i < count; ++i) {
        picked.push_back(candidates[cursor++ % candidates.size()]);
    }
    return picked;
}

Reply RadioState::playlist(const RecordedRequest &request, const std::string &baseUrl) {
    auto fields = parseForm(request.query);
    if (!fields) {
        return refusal("err", "broken percent escape in the query");
    }
    const std::string type = field(*fields, "type");
    if (type.size() != 1 || std::string_view("nesrub").find(type[0]) == std::string_view::npos) {
        return refusal("err", "invalid type");
    }
    const std::string kbps = field(*fields, "kbps");
    if (kbps != "64" && kbps != "128" && kbps != "192") {
        return refusal("err", "kbps must be 64, 128 or 192");
    }
    if (field(*fields, "from") != "mainsite") {
        return refusal("err", "from must be mainsite");
    }
    if (!fields->count("h") || !validHistory(field(*fields, "h"))) {
        return refusal("err", "invalid history");
    }
    const std::string sid = field(*fields, "sid");
    // Every type except n reports on a song, so its sid must exist in the library.
    if (type != "n" && !library_.find(sid)) {
        return refusal("err", "invalid sid");
    }
    const std::string channel = field(*fields, "channel");
    const bool personal = channel == "0" || channel == kRedHeartChannel;
    // Channel "0" and the red-heart channel are exempt from the library check. A missing channel
    // field reads as empty and is not checked either.
    if (!personal && fields->count("channel") && library_.channelSongs(channel).empty()) {
        return refusal("err", "invalid channel");
    }
    std::string account = accountOf(request);
    if (personal && account.empty()) {
        return refusal("err", "not_login");
    }
    if (account.empty()) {
        account = kAnonymous;
    }
    // The report is applied before the likes are copied, so a song liked by this request already
    // shows like=1.
    if (type != "n") {
        applyReport(account, type[0], sid);
    }

    RadioOptions options;
    std::vector<std::string> likes;
    {
        // The copies are taken under the lock so the answer is built without holding it. pickSongs
        // locks the mutex itself and must be called outside this block.
        std::lock_guard lock(mutex_);
        options = options_;
        likes = likes_[account];
    }
    auto answer = XJSONMutableDictionary::make();
    answer->setObject("r", json::integer(0));
    // Types not listed in newSongTypes get only r=0, with no song list.
    if (options.newSongTypes.find(type[0]) == std::string::npos) {
        return Reply::json(json::text(*answer));
    }
    auto songs = XJSONMutableArray::make();
    auto number = [&options](double value, bool real) {
        // With stringNumbers set, numbers are sent as JSON strings; for example a length of 215
        // becomes "215".
        if (options.stringNumbers) {
            return json::string(real ? json::realText(value)
                                     : std::to_string(static_cast<int64_t>(value)));
        }
        return real ? json::real(value) : json::integer(static_cast<int64_t>(value));
    };
    for (const Song *song : pickSongs(account, channel)) {
        bool liked = std::find(likes.begin(), likes.end(), song->sid) != likes.end();
        auto entry = XJSONMutableDictionary::make();
        entry->setObject("album", json::string("/subject/" + song->aid + "/"));
        entry->setObject("picture", json::string(baseUrl + "/mpic/s" + song->sid + ".png"));
        entry->setObject("artist", json::string(song->artist));
        entry->setObject("url",
                         json::string(baseUrl + "/audio/" + song->sid + "-" + kbps + ".mp3"));
        entry->setObject("title", json::string(song->title));
        entry->setObject("length", number(song->seconds, false));
        entry->setObject("sid", json::string(song->sid));
        entry->setObject("albumtitle", json::string(song->albumTitle));
        entry->setObject("like", number(liked ? 1 : 0, false));
        entry->setObject("rating_avg", number(song->ratingAvg, true));
        entry->setObject("subtype", json::string(""));
        songs->addObject(entry);
        // count() is 1 only right after the first song is added, so at most one advert is inserted
        // and it comes second.
        if (options.advertEntries && songs->count() == 1) {
            // Not a song: clients must skip it. Its address answers 404.
            auto advert = XJSONMutableDictionary::make();
            advert->setObject("subtype", json::string("T"));
            advert->setObject("title", json::string("Station Advert"));
            advert->setObject("sid", json::string("9000001"));
            advert->setObject("url", json::string(baseUrl + "/audio/advert-" + kbps + ".mp3"));
            advert->setObject("length", number(5, false));
            songs->addObject(advert);
        }
    }
    answer->setObject("song", songs);
    return Reply::json(json::text(*answer));
}

Reply RadioState::songInfo(const RecordedRequest &request) const {
    auto fields = parseForm(request.query);
    const Song *song = fields ? library_.find(field(*fields, "song_id")) : nullptr;
    if (!song) {
        auto answer = XJSONMutableDictionary::make();
        answer->setObject("code", json::integer(404));
        answer->setObject("msg", json::string("song not found"));
        return Reply::json(json::text(*answer), 404);
    }
    auto answer = XJSONMutableDictionary::make();
    answer->setObject("sid", json::string(song->sid));
    answer->setObject("title", json::string(song->title));
    answer->setObject("artist", json::string(song->artist));
    // The lyric is the LRC text only when songInfoHasLyric is set; otherwise it is an empty
    // string.
    answer->setObject("lyric", json::string(song->songInfoHasLyric ? song->lrc : ""));
    return Reply::json(json::text(*answer));
}

Reply RadioState::channelsFile() const {
    // Mirrors the catalog order: each category holds its channels' id and name, and the catalog
    // timestamp sits beside the category list.
    auto categories = XJSONMutableArray::make();
    for (const CatalogCategory &category : library_.catalog()) {
        auto channels = XJSONMutableArray::make();
        for (const CatalogChannel &channel : category.channels) {
            auto entry = XJSONMutableDictionary::make();
            entry->setObject("id", json::integer(channel.id));
            entry->setObject("name", json::string(channel.name));
            channels->addObject(entry);
        }
        auto entry = XJSONMutableDictionary::make();
        entry->setObject("name", json::string(category.name));
        entry->setObject("channels", channels);
        categories->addObject(entry);
    }
    auto file = XJSONMutableDictionary::make();
    file->setObject("timestamp", json::integer(library_.catalogTimestamp()));
    file->setObject("categories", categories);
    return Reply::json(json::text(*file));
}

std::map<std::string, std::string> RadioState::captchas() const {
    // Copies under the lock, so tests get a snapshot that later requests do not change.
    std::lock_guard lock(mutex_);
    return captchas_;
}

std::string RadioState::captchaSolution(const std::string &id) const {
    std::lock_guard lock(mutex_);
    auto it = captchas_.find(id);
    return it == captchas_.end() ? std::string{} : it->second;
}

std::map<std::string, std::vector<std::string>> RadioState::likes() const {
    std::lock_guard lock(mutex_);
    return likes_;
}

std::map<std::string, std::vector<std::string>> RadioState::bans() const {
    std::lock_guard lock(mutex_);
    return bans_;
}

std::map<std::string, int32_t> RadioState::sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
}

}  // namespace station
