#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Reply.h"
#include "RequestLog.h"
#include "SongLibrary.h"

namespace station {

struct Account {
    int32_t id = 0;
    std::string email;
    std::string password;
    std::string name;
};

// How the playlist endpoint answers; tests change it between requests.
struct RadioOptions {
    std::string newSongTypes = "nsb";  // report types whose answers bring new songs
    int playlistSize = 3;              // songs per answer
    bool advertEntries = false;        // add a "subtype" "T" entry to every answer with songs
    bool stringNumbers = false;        // "length", "like" and "rating_avg" as strings
};

// The radio service's side of the station: captchas, logins and their cookies, per-account likes
// and bans, and which song each listener hears next on each channel. Worker threads answer
// requests while tests read the state, so everything mutable is guarded by mutex_.
class RadioState {
public:
    static constexpr const char *kAnonymous = "anonymous";
    static constexpr const char *kRedHeartChannel = "-3";

    RadioState(const SongLibrary &library, std::vector<Account> accounts, RadioOptions options);

    void setOptions(RadioOptions options);

    Reply newCaptcha();
    Reply captchaImage(const RecordedRequest &request) const;
    Reply login(const RecordedRequest &request);
    // baseUrl prefixes the audio and picture addresses of the songs.
    Reply playlist(const RecordedRequest &request, const std::string &baseUrl);
    Reply songInfo(const RecordedRequest &request) const;
    Reply channelsFile() const;

    // Captcha id to its solution, for every captcha not yet used in a login.
    std::map<std::string, std::string> captchas() const;
    std::string captchaSolution(const std::string &id) const;
    // Song ids by account ("anonymous" for requests without a login cookie), in the order marked.
    std::map<std::string, std::vector<std::string>> likes() const;
    std::map<std::string, std::vector<std::string>> bans() const;
    // Login cookie token to user id, for every login made.
    std::map<std::string, int32_t> sessions() const;
    const std::vector<Account> &accounts() const { return accounts_; }

private:
    // The account key of the request's login cookie, or "" when it has none that is valid.
    std::string accountOf(const RecordedRequest &request) const;
    void applyReport(const std::string &account, char type, const std::string &sid);
    std::vector<const Song *> pickSongs(const std::string &account, const std::string &channel);

    const SongLibrary &library_;           // outlives this; immutable
    const std::vector<Account> accounts_;  // immutable

    mutable std::mutex mutex_;
    RadioOptions options_;                                   // guarded by mutex_
    std::map<std::string, std::string> captchas_;            // guarded by mutex_
    std::map<std::string, int32_t> sessions_;                // guarded by mutex_
    std::map<std::string, std::vector<std::string>> likes_;  // guarded by mutex_
    std::map<std::string, std::vector<std::string>> bans_;   // guarded by mutex_
    // Next position per account and channel, so that successive answers continue the rotation.
    std::map<std::pair<std::string, std::string>, size_t> cursors_;  // guarded by mutex_
};

}  // namespace station
