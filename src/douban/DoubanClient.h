#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "douban/Account.h"
#include "douban/Channel.h"
#include "douban/DoubanObjectStore.h"
#include "douban/Playlist.h"
#include "douban/Track.h"
#include "foundation/XList.h"
#include "foundation/XMutex.h"
#include "foundation/XString.h"
#include "platform/Keychain.h"
#include "platform/Preferences.h"

class XHTTPRequest;

// The process-wide client of the radio service: the channel catalog, the current channel and bit
// rate, the songs that answers brought and nobody has taken yet, the report history, and the
// account. It owns every channel, track and playlist it makes.
//
// Threads: every public operation holds `lock_` except bitRate() and setBitRate(); they are called
// on the main thread, and reportEnd() and releasePlaylist() also on the engine thread. Requests
// complete on the main thread.
//
// Completion contract: completions run on the main thread without the client's lock and may call
// back into the client, with one exception: when nextPlaylist() can answer from pending songs it
// calls its completion at once, on the calling thread, while still holding the lock; that
// completion must not call any operation of the client (the lock is not recursive) and should
// only hand the playlist on.
class DoubanClient {
public:
    using ChannelList = XList<Douban::Channel *, true, Douban::Channel *>;
    using Subcategory = ChannelList;
    using Category = XList<Subcategory, false>;
    using Categories = XList<Category, false>;

    // How a request for the next playlist ended.
    enum class PlaylistOutcome {
        Received,    // the playlist holds the songs
        Failed,      // the service gave no songs: a transfer failure, an error or an empty answer
        Superseded,  // a newer request or a channel change took its place; not a failure
    };
    // The playlist is non-null exactly when the outcome is Received.
    using PlaylistCompletion = std::function<void(PlaylistOutcome outcome, Playlist *playlist)>;
    // The image bytes are the answer's and valid only during the call; null when there are none.
    using AlbumArtCompletion =
        std::function<void(bool failed, Douban::Track *track, const std::string *imageBytes)>;
    using CaptchaCompletion = std::function<void(bool failed, const std::string *imageBytes)>;
    using SignInCompletion = std::function<void(bool failed)>;

    static constexpr const char *kKeychainService = "Orvella Douban Account";
    static constexpr const char *kBrowserUserAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_8_2) AppleWebKit/536.26.14 (KHTML, like "
        "Gecko) Version/6.0.1 Safari/536.26.14";

    // Builds the catalog (built-in channels, then the categories of the file at catalogPath),
    // restores the account from "MagicCookies" and reads "Channel" and "BitRate". Main thread.
    DoubanClient(platform::Preferences &preferences, platform::Keychain &keychain,
                 const std::string &catalogPath);
    // Saves the channel and bit rate and drops every request still in flight (their completions
    // never run). Main thread, after the engine is gone.
    virtual ~DoubanClient();
    DoubanClient(const DoubanClient &) = delete;
    DoubanClient &operator=(const DoubanClient &) = delete;

    // The process-wide client, null outside createShared() ... destroyShared(). The entry makes
    // it with the standard preferences, the user's keychain and the installed catalog.
    static DoubanClient *shared();
    static void createShared();
    static void destroyShared();

    // Catalog. The lists never change after construction, so they may be read without the lock.
    const ChannelList &channels() const { return channels_; }
    const Categories &categories() const { return categories_; }
    Douban::Channel *currentChannel();
    // Drops the pending songs, makes `channel` current and forgets the current track; a playlist
    // request in flight ends as superseded. Null is ignored.
    void setCurrentChannel(Douban::Channel *channel);
    uint32_t bitRate() const { return bitRate_.load(std::memory_order_relaxed); }
    void setBitRate(uint32_t kbps) { bitRate_.store(kbps, std::memory_order_relaxed); }
    void retainTrack(Douban::Track *track);
    void releaseTrack(Douban::Track *track);
    int32_t trackRetainCount(const Douban::Track *track);
    // Writes "Channel" and "BitRate".
    void saveState();
    // The album page: `album` when it is a full address, else the music site's root + `album`.
    XString albumAddress(const Douban::Track *track);

    // Reports to the service; each makes `track` the current one (null sends nothing).
    void reportEnd(Douban::Track *track);
    void reportSkip(Douban::Track *track);
    void rate(Douban::Track *track);
    void unrate(Douban::Track *track);
    void ban(Douban::Track *track);
    // Whether a request for a new list names the track reported last. One asked ahead of the end
    // of a playlist names none, as the request at that end would, once the playlist is released.
    enum class NamedTrack { Current, None };
    // The pending songs at once, or a new list from the service when none are pending. Read the
    // completion contract above: the immediate hand-out runs under the client's lock. A request
    // still in flight is cancelled and ends as superseded, so only the newest answer is applied.
    void nextPlaylist(PlaylistCompletion completion, NamedTrack named = NamedTrack::Current);
    // Why the newest answered playlist request gave no songs, one sentence for the user ("The
    // radio service could not be reached (...)", its HTTP status, its own error text, or no
    // songs); empty after one that gave songs. Main thread.
    const std::string &playlistFailure() const { return playlistFailure_; }
    // Gives a playlist back: drops its tracks' references, frees it and forgets the current track.
    void releasePlaylist(Playlist *playlist);
    // The track's cover image, the larger one when the address names the medium one. The track is
    // kept alive until the completion has run. An empty picture gives (false, track, null), a null
    // track (true, null, null), both without a request.
    void fetchAlbumArt(Douban::Track *track, AlbumArtCompletion completion);

    // Account.
    bool isSignedIn();
    // The signed-in account's name; empty when signed out or when the service gave none.
    std::string accountName();
    // A new captcha id, then its image.
    void fetchCaptcha(CaptchaCompletion completion);
    // Posts the login form with the captcha fetched last. On success keeps the account in
    // "MagicCookies" and the email and password in the keychain.
    void signIn(std::string_view email, std::string_view password, std::string_view captchaSolution,
                SignInCompletion completion);
    // Forgets the account: "MagicCookies" and both keychain items.
    void signOut();

private:
    enum class Answer { Failed, Stale, Received };
    using AnswerBlock = std::function<void(Answer answer)>;

    void buildCatalog(const std::string &catalogPath);
    Douban::Channel *addChannel(uint32_t id, std::string_view category,
                                std::string_view subCategory, std::string_view name);
    void restoreAccount();
    void forgetKeychainItems();
    void readChannelAndBitRate();
    // Main thread, lock not held (it takes it): adds a playlist answer's songs to pending_ unless
    // the channel changed after the request was sent.
    Answer answerOf(const XHTTPRequest &request, uint64_t generation);

    // The callers below hold lock_.
    // Releases one reference; forgets the track as the current one when it is freed.
    void dropTrack(Douban::Track *track);
    void report(Douban::Track *track, char type);
    // Names `about` (null: none) in "sid" and adds it to the history.
    XHTTPRequest *sendPlaylistRequest(char type, const Douban::Track *about, AnswerBlock onAnswer);
    // Cancels the playlist request in flight, if any; its completion runs later on the main loop.
    void supersedePlaylistRequest();
    void takeSongs(const XHTTPRequest &request);
    Playlist *takePending();
    void releasePending();
    XHTTPRequest *makeServiceRequest(std::string_view path);
    // Starts the request and keeps it until its completion, which runs `onDone` (main thread,
    // without the lock) and then releases it.
    void startTracked(XHTTPRequest *request, std::function<void()> onDone);
    void storeMagicCookies();

    platform::Preferences &preferences_;  // outlives the client; thread-safe
    platform::Keychain &keychain_;        // outlives the client; thread-safe, never blocks

    XMutex lock_;
    DoubanObjectStore store_;                                // guarded by lock_
    std::map<uint64_t, Douban::Channel *> channelMap_;       // immutable after construction
    Categories categories_;                                  // immutable after construction
    ChannelList channels_;                                   // immutable after construction
    XList<Douban::Track *, true, Douban::Track *> pending_;  // guarded by lock_
    XList<XString, false> history_;                          // guarded by lock_
    Douban::Channel *currentChannel_ = nullptr;              // guarded by lock_
    // Guarded by lock_; not owned: cleared when its last reference goes.
    Douban::Track *currentTrack_ = nullptr;
    uint64_t channelGeneration_ = 0;      // guarded by lock_; counts setCurrentChannel() calls
    Douban::Account *account_ = nullptr;  // guarded by lock_
    XString captchaId_;                   // guarded by lock_
    std::atomic<uint32_t> bitRate_{64};
    std::set<XHTTPRequest *> inFlight_;  // guarded by lock_; one reference each
    // The one "n" request in flight and its caller's completion; guarded by lock_.
    XHTTPRequest *playlistRequest_ = nullptr;
    PlaylistCompletion playlistCompletion_;
    std::string playlistFailure_;  // main thread
    // Lets blocks posted to the main loop notice that the client is gone.
    std::shared_ptr<DoubanClient *> lifetime_ = std::make_shared<DoubanClient *>(this);
};
