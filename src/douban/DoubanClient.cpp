/*
 * Implements the radio service client: it builds the channel catalog from built-in tables and the
 * catalog file, restores the signed-in account from preferences, and speaks the playlist protocol.
 * Every HTTP request goes through startTracked, which records it in inFlight_ and, when it ends on
 * the main thread, removes it, runs its handler and releases it. Track reports and playlist
 * fetches share sendPlaylistRequest, which carries a rolling history of recent reports; songs in
 * answers gather in pending_ and leave as Playlists through nextPlaylist. channelGeneration_ and
 * playlistRequest_ keep answers from an abandoned channel or a superseded fetch away from the
 * caller.
 */
#include "douban/DoubanClient.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "douban/CatalogBootstrap.h"
#include "douban/CatalogFile.h"
#include "douban/ServiceEndpoints.h"
#include "douban/SetCookie.h"
#include "douban/TrackFields.h"
#include "json/XJSONArray.h"
#include "json/XJSONDictionary.h"
#include "json/XJSONMutableArray.h"
#include "json/XJSONMutableDictionary.h"
#include "json/XJSONNumber.h"
#include "json/XJSONString.h"
#include "json/xjson.h"
#include "net/XHTTPRequest.h"
#include "platform/AtomicFile.h"
#include "platform/RunLoop.h"

namespace {

// Keys under which the preferences and the keychain keep state; kHistoryLimit bounds the report
// history sent with each playlist request.
constexpr const char *kMagicCookies = "MagicCookies";
constexpr const char *kChannel = "Channel";
constexpr const char *kBitRate = "BitRate";
constexpr const char *kEmailAccount = "Email";
constexpr const char *kPasswordAccount = "Password";
constexpr size_t kHistoryLimit = 20;
// Key 1 is the built-in public channel with id 1 and secondary id 0, the fallback whenever the
// stored channel is unknown.
constexpr uint64_t kDefaultChannelKey = 1;

// Set by createShared and cleared by destroyShared; shared() returns null outside that span.
DoubanClient *sharedClient = nullptr;

struct BuiltInSubcategory {
    const char *name;
    std::vector<std::pair<uint32_t, const char *>> channels;
};

// Built once, on first call; buildCatalog adds the subcategories and channels in this order.
const std::vector<BuiltInSubcategory> &builtInPublicChannels() {
    static const std::vector<BuiltInSubcategory> table = {
        {"地区 & 语言",
         {{1, "华语"}, {2, "欧美"}, {6, "粤语"}, {22, "法语"}, {17, "日语"}, {18, "韩语"}}},
        {"流派",
         {{8, "民谣"},
          {7, "摇滚"},
          {13, "爵士"},
          {27, "古典"},
          {9, "轻音乐"},
          {14, "电子"},
          {16, "R&B"},
          {15, "说唱"},
          {10, "电影原声"}}},
        {"年代", {{3, "七零"}, {4, "八零"}, {5, "九零"}}},
        {"特辑",
         {{20, "女声"},
          {28, "动漫"},
          {32, "咖啡"},
          {61, "新歌"},
          {76, "小清新"},
          {26, "豆瓣音乐人"},
          {77, "Easy"},
          {78, "91.1"}}},
    };
    return table;
}

const XJSONDictionary *dictionaryMember(const XJSONDictionary &object, std::string_view key) {
    XJSONValue *value = object.objectForKey(key);
    return value ? value->asDictionary() : nullptr;
}

std::vector<Douban::Account::Cookie> cookiesOf(const XJSONDictionary &object) {
    // getObjects fills parallel value and key arrays sized by count; values that are not strings
    // are skipped, so {"a":"1","b":2} yields only a=1.
    const uint64_t count = object.count();
    std::vector<XJSONValue *> values(count);
    std::vector<XJSONString *> keys(count);
    object.getObjects(values.data(), keys.data());
    std::vector<Douban::Account::Cookie> cookies;
    for (uint64_t i = 0; i < count; ++i) {
        if (const XJSONString *value = values[i]->asString()) {
            cookies.emplace_back(keys[i]->string(), value->string());
        }
    }
    return cookies;
}

// Why a playlist answer brought no songs, in words for the user.
std::string playlistFailureOf(const XHTTPRequest &request) {
    // Checked from the most basic failure up: transfer, status, unreadable body, a non-empty err
    // text, and otherwise an answer that simply had no usable songs.
    if (request.hasFailed()) {
        return "The radio service could not be reached (" + request.failureReason() + ")";
    }
    if (request.statusCode() != 200) {
        return "The radio service answered with HTTP status " +
               std::to_string(request.statusCode());
    }
    const XJSONValue *root = request.responseJSON();
    const XJSONDictionary *answer = root ? root->asDictionary() : nullptr;
    if (!answer) {
        return "The radio service's answer could not be read";
    }
    const XJSONValue *error = answer->objectForKey("err");
    if (error && error->asString() && !error->asString()->view().empty()) {
        return "The radio service said: " + std::string(error->asString()->view());
    }
    return "The radio service gives no songs now";
}

// The user id of a login answer's "user_info": its "id" text (or number); 0 otherwise.
int32_t userIdOf(const XJSONDictionary *info) {
    XJSONValue *id = info ? info->objectForKey("id") : nullptr;
    // strtol reads leading digits, so "123abc" gives 123 and text without digits gives 0; either
    // way the value is cut to 32 bits.
    if (id && id->asString()) {
        return static_cast<int32_t>(
            std::strtol(std::string(id->asString()->view()).c_str(), nullptr, 10));
    }
    if (id && id->asNumber()) {
        return static_cast<int32_t>(id->asNumber()->integerValue());
    }
    return 0;
}

std::string_view stringOr(const XJSONValue *value, std::string_view fallback) {
    return value && value->asString() ? value->asString()->view() : fallback;
}

}  // namespace

DoubanClient::DoubanClient(platform::Preferences &preferences, platform::Keychain &keychain,
                           const std::string &catalogPath)
    : preferences_(preferences), keychain_(keychain) {
    // The order matters: readChannelAndBitRate looks up the map that buildCatalog fills and checks
    // account_, which restoreAccount sets.
    buildCatalog(catalogPath);
    restoreAccount();
    readChannelAndBitRate();
}

DoubanClient::~DoubanClient() {
    // State is saved before the lock is taken here, since saveState takes the lock itself.
    saveState();
    XMutexLocker locker(lock_);
    for (XHTTPRequest *request : inFlight_) {
        // Cancelled requests never run their completions, so none of them reaches the destroyed
        // client; each is released here instead.
        request->cancel();
        request->release();
    }
    inFlight_.clear();
    // The store destroys the tracks still pending or handed out, and the account record.
}

DoubanClient *DoubanClient::shared() {
    return sharedClient;
}

void DoubanClient::createShared() {
    // A second call keeps the existing client.
    if (!sharedClient) {
        sharedClient =
            new DoubanClient(platform::Preferences::standard(), platform::Keychain::shared(),
                             Douban::installedCatalogPath());
    }
}

void DoubanClient::destroyShared() {
    delete sharedClient;
    sharedClient = nullptr;
}

// ---- Catalog ----

Douban::Channel *DoubanClient::addChannel(uint32_t id, std::string_view category,
                                          std::string_view subCategory, std::string_view name) {
    // The store owns the channel; the map indexes it by key and channels_ keeps creation order, so
    // index 0 is the personal channel and index 1 the red-heart one.
    Douban::Channel *channel = store_.createChannel(
        id, store_.intern(category), store_.intern(subCategory), store_.intern(name));
    channelMap_[channel->key()] = channel;
    channels_.append(channel);
    return channel;
}

void DoubanClient::buildCatalog(const std::string &catalogPath) {
    const char *personal = "私人兆赫";
    const char *redHeart = "红心兆赫";
    Category personalCategory;
    Subcategory personalOnly;
    // The personal and red-heart channels each sit alone in a subcategory of one shared category,
    // which is always the first.
    personalOnly.append(addChannel(Douban::Channel::kPersonalId, personal, personal, personal));
    personalCategory.append(personalOnly);
    Subcategory redHeartOnly;
    redHeartOnly.append(addChannel(Douban::Channel::kRedHeartId, personal, redHeart, redHeart));
    personalCategory.append(redHeartOnly);
    categories_.append(personalCategory);

    Category publicCategory;
    for (const BuiltInSubcategory &builtIn : builtInPublicChannels()) {
        Subcategory subcategory;
        for (const auto &[id, name] : builtIn.channels) {
            subcategory.append(addChannel(id, "公共兆赫", builtIn.name, name));
        }
        publicCategory.append(subcategory);
    }
    categories_.append(publicCategory);

    // A missing or unreadable file leaves the built-in channels only.
    const platform::FileContents contents = platform::readWholeFile(catalogPath);
    const auto file =
        contents.error == 0 ? Douban::CatalogFile::parse(contents.bytes) : std::nullopt;
    if (!file) {
        return;
    }
    for (const Douban::CatalogFile::Category &entry : file->categories) {
        Category category;
        for (const Douban::CatalogFile::Channel &channel : entry.channels) {
            Subcategory subcategory;
            // Each file channel gets a subcategory of its own named after itself, inside a
            // category named by the file; the id keeps its low 32 bits and secondaryId stays 0.
            subcategory.append(addChannel(static_cast<uint32_t>(channel.id), entry.name,
                                          channel.name, channel.name));
            category.append(subcategory);
        }
        categories_.append(category);
    }
}

void DoubanClient::readChannelAndBitRate() {
    const auto stored = preferences_.int64Value(kChannel);
    // An unknown stored key, or none at all, falls back to key 1, which the built-in table always
    // adds, so found always names a channel.
    auto found = channelMap_.find(static_cast<uint64_t>(stored.value_or(kDefaultChannelKey)));
    if (found == channelMap_.end()) {
        found = channelMap_.find(kDefaultChannelKey);
    }
    currentChannel_ = found->second;
    // The personal channels need an account.
    if (!account_ && (currentChannel_ == channels_.at(0) || currentChannel_ == channels_.at(1))) {
        currentChannel_ = channelMap_.at(kDefaultChannelKey);
    }
    const int64_t bitRate = preferences_.int64Value(kBitRate).value_or(64);
    // Only 128 and 192 are kept; any other stored value, such as 96, becomes 64.
    bitRate_ = bitRate == 128 || bitRate == 192 ? static_cast<uint32_t>(bitRate) : 64;
}

Douban::Channel *DoubanClient::currentChannel() {
    XMutexLocker locker(lock_);
    return currentChannel_;
}

void DoubanClient::setCurrentChannel(Douban::Channel *channel) {
    XMutexLocker locker(lock_);
    if (!channel) {
        return;
    }
    // Songs queued for the old channel are dropped and the running fetch is superseded; the new
    // generation makes answers already in flight come back Stale.
    releasePending();
    supersedePlaylistRequest();
    ++channelGeneration_;
    currentChannel_ = channel;
    currentTrack_ = nullptr;
}

void DoubanClient::retainTrack(Douban::Track *track) {
    XMutexLocker locker(lock_);
    store_.retainTrack(track);
}

void DoubanClient::releaseTrack(Douban::Track *track) {
    XMutexLocker locker(lock_);
    dropTrack(track);
}

void DoubanClient::dropTrack(Douban::Track *track) {
    store_.releaseTrack(track);
    // A freed track's slot is reused by the next track made; the next report must not name it.
    if (track == currentTrack_ && store_.trackRetainCount(track) == 0) {
        currentTrack_ = nullptr;
    }
}

int32_t DoubanClient::trackRetainCount(const Douban::Track *track) {
    XMutexLocker locker(lock_);
    return store_.trackRetainCount(track);
}

void DoubanClient::saveState() {
    uint64_t key = 0;
    {
        XMutexLocker locker(lock_);
        // Only reading the key needs the lock; the preference writes happen outside it.
        key = currentChannel_->key();
    }
    preferences_.setInt64(kChannel, static_cast<int64_t>(key));
    preferences_.setInt64(kBitRate, bitRate());
}

XString DoubanClient::albumAddress(const Douban::Track *track) {
    XMutexLocker locker(lock_);
    // An album value that starts with "http" is already a full address; otherwise it is a path
    // appended to the music site's root.
    if (track->album.view().starts_with("http")) {
        return track->album;
    }
    return XString(Douban::endpointURL(preferences_, Douban::Endpoint::MusicSite).c_str()) +
           track->album;
}

// ---- Playlist protocol ----

XHTTPRequest *DoubanClient::makeServiceRequest(std::string_view path) {
    const std::string root = Douban::endpointURL(preferences_, Douban::Endpoint::RadioService);
    XHTTPRequest *request = XHTTPRequest::create(root + std::string(path));
    request->setUserAgent(kBrowserUserAgent);
    // Every service request carries the browser user agent and a Referer of the service root
    // followed by a slash.
    request->setHeader("Referer", root + "/");
    return request;
}

void DoubanClient::startTracked(XHTTPRequest *request, std::function<void()> onDone) {
    // Every caller holds lock_ here; the completion takes the lock only to erase the request, then
    // runs onDone unlocked, so handlers may lock again.
    inFlight_.insert(request);
    request->setCompletionBlock([this, request, onDone = std::move(onDone)] {
        {
            XMutexLocker locker(lock_);
            inFlight_.erase(request);
        }
        onDone();
        request->release();
    });
    request->start();
}

XHTTPRequest *DoubanClient::sendPlaylistRequest(char type, const Douban::Track *about,
                                                AnswerBlock onAnswer) {
    XHTTPRequest *request = makeServiceRequest("/j/mine/playlist");
    request->setMethod("GET");
    // The type letter becomes a one-character C string for the query.
    const char typeText[2] = {type, 0};
    request->setQueryParameter("type", typeText);
    const uint32_t channelId = currentChannel_->id;
    // The red-heart channel is asked for as channel -3, and id 0xFFFFFFFF sends no channel
    // parameter at all.
    if (channelId == Douban::Channel::kRedHeartId) {
        request->setQueryParameter("channel", "-3");
    } else if (channelId != static_cast<uint32_t>(-1)) {
        request->setQueryParameter("channel", std::to_string(channelId));
    }
    if (about) {
        request->setQueryParameter("sid", about->sid.view());
        // Each report adds "|sid:type" to history_; past 20 entries the oldest are removed, so h
        // joins at most the last 20, such as "|123:s|456:e".
        history_.append("|" + about->sid + ":" + typeText);
        if (history_.count() > static_cast<int32_t>(kHistoryLimit)) {
            history_.removeRange(0, history_.count() - static_cast<int32_t>(kHistoryLimit), true);
        }
    }
    request->setQueryParameter("from", "mainsite");
    const uint32_t kbps = bitRate();
    // Anything but 192 or 128 is sent as 64.
    request->setQueryParameter("kbps", kbps == 192 ? "192" : kbps == 128 ? "128" : "64");
    XString history;
    for (const XString &entry : history_) {
        history += entry;
    }
    request->setQueryParameter("h", history.view());
    if (account_) {
        if (const auto &cookie = account_->cookieHeader()) {
            request->setHeader("Cookie", cookie->view());
        }
    }
    startTracked(request,
                 [this, request, generation = channelGeneration_, onAnswer = std::move(onAnswer)] {
                     onAnswer(answerOf(*request, generation));
                 });
    return request;
}

DoubanClient::Answer DoubanClient::answerOf(const XHTTPRequest &request, uint64_t generation) {
    // Transfer and status failures are checked before the lock is taken, as they depend on no
    // shared state.
    if (request.hasFailed() || request.statusCode() != 200) {
        return Answer::Failed;
    }
    XMutexLocker locker(lock_);
    // Songs for a channel the user has left must not play on the new one.
    if (generation != channelGeneration_) {
        return Answer::Stale;
    }
    takeSongs(request);
    return Answer::Received;
}

void DoubanClient::takeSongs(const XHTTPRequest &request) {
    XJSONValue *root = request.responseJSON();
    const XJSONDictionary *answer = root ? root->asDictionary() : nullptr;
    if (!answer) {
        return;
    }
    // An "r" that is not a number is ignored like a missing one.
    XJSONValue *result = answer->objectForKey("r");
    // A numeric r other than 0 marks an error answer, which adds no songs.
    if (result && result->asNumber() && result->asNumber()->integerValue() != 0) {
        return;
    }
    XJSONValue *songs = answer->objectForKey("song");
    const XJSONArray *list = songs ? songs->asArray() : nullptr;
    if (!list) {
        return;
    }
    for (const XJSONValue *element : *list) {
        const XJSONDictionary *song = element->asDictionary();
        // Songs whose subtype is "T" are skipped; every other song becomes a store-made track
        // filled from its object.
        if (!song || Douban::songSubtype(*song) == "T") {
            continue;
        }
        Douban::Track *track = store_.createTrack();
        Douban::fillTrack(*track, *song);
        pending_.append(track);
    }
}

Playlist *DoubanClient::takePending() {
    if (pending_.count() == 0) {
        return nullptr;
    }
    Playlist *playlist = store_.createPlaylist();
    // pending_ is moved into the playlist, so later answers start a fresh queue; releasePlaylist
    // later drops these tracks.
    playlist->tracks = std::move(pending_);
    return playlist;
}

void DoubanClient::releasePending() {
    for (Douban::Track *track : pending_) {
        dropTrack(track);
    }
    pending_.removeRange(0, pending_.count(), true);
}

void DoubanClient::report(Douban::Track *track, char type) {
    // The reported track becomes currentTrack_, and a null track clears it; the next "n" request
    // with NamedTrack::Current names this track.
    currentTrack_ = track;
    if (track) {
        // A report's only lasting effects are its history entry and the songs its answer brings.
        sendPlaylistRequest(type, track, [](Answer) {});
    }
}

void DoubanClient::reportEnd(Douban::Track *track) {
    XMutexLocker locker(lock_);
    report(track, 'e');
}

void DoubanClient::reportSkip(Douban::Track *track) {
    XMutexLocker locker(lock_);
    report(track, 's');
}

void DoubanClient::rate(Douban::Track *track) {
    XMutexLocker locker(lock_);
    if (track) {
        // like is set on the shared track before the report is sent, so readers see it at once.
        track->like = true;
    }
    report(track, 'r');
}

void DoubanClient::unrate(Douban::Track *track) {
    XMutexLocker locker(lock_);
    if (track) {
        track->like = false;
    }
    report(track, 'u');
}

void DoubanClient::ban(Douban::Track *track) {
    XMutexLocker locker(lock_);
    report(track, 'b');
}

void DoubanClient::nextPlaylist(PlaylistCompletion completion, NamedTrack named) {
    XMutexLocker locker(lock_);
    // Any earlier fetch still waiting is cancelled, and its completion is told Superseded before
    // this one is handled.
    supersedePlaylistRequest();
    // Queued songs answer at once, synchronously and with the lock held; only an empty queue sends
    // a request.
    if (Playlist *playlist = takePending()) {
        completion(PlaylistOutcome::Received, playlist);
        return;
    }
    playlistCompletion_ = std::move(completion);
    // The request's completion needs its own address, which exists only once it is sent; it runs
    // later on the main thread, after this assignment.
    auto sent = std::make_shared<XHTTPRequest *>(nullptr);
    const Douban::Track *about = named == NamedTrack::Current ? currentTrack_ : nullptr;
    playlistRequest_ = *sent = sendPlaylistRequest('n', about, [this, sent](Answer answer) {
        PlaylistCompletion completion;
        Playlist *playlist = nullptr;
        {
            XMutexLocker locker(lock_);
            if (playlistRequest_ != *sent) {
                return;  // superseded meanwhile; its completion has been told so
            }
            playlistRequest_ = nullptr;
            completion = std::move(playlistCompletion_);
            playlistCompletion_ = nullptr;
            if (answer == Answer::Received) {
                playlist = takePending();
            }
        }
        // Songs for a channel the user has left are not a failure of the service.
        const PlaylistOutcome outcome = answer == Answer::Stale ? PlaylistOutcome::Superseded
                                        : playlist              ? PlaylistOutcome::Received
                                                                : PlaylistOutcome::Failed;
        // Stale answers map to Superseded, and a Received answer that yields no playlist maps to
        // Failed; playlistFailure_ is updated only for Received and Failed.
        if (outcome != PlaylistOutcome::Superseded) {
            playlistFailure_ =
                outcome == PlaylistOutcome::Failed ? playlistFailureOf(**sent) : std::string();
        }
        // The completion runs after the lock is released, so it may call back into the client.
        completion(outcome, playlist);
    });
}

void DoubanClient::supersedePlaylistRequest() {
    if (!playlistRequest_) {
        return;
    }
    // A cancelled request's completion never runs, not even one that already ended.
    playlistRequest_->cancel();
    // Removed from inFlight_ by hand, since its own completion, which would erase it, never runs.
    inFlight_.erase(playlistRequest_);
    playlistRequest_->release();
    playlistRequest_ = nullptr;
    // Told later on the main thread, without the lock, as every request completion is.
    std::weak_ptr<DoubanClient *> client = lifetime_;
    platform::RunLoop::main().post(
        [client, completion = std::exchange(playlistCompletion_, nullptr)] {
            if (client.lock()) {
                completion(PlaylistOutcome::Superseded, nullptr);
            }
        });
}

void DoubanClient::releasePlaylist(Playlist *playlist) {
    XMutexLocker locker(lock_);
    if (!playlist) {
        return;
    }
    for (Douban::Track *track : playlist->tracks) {
        dropTrack(track);
    }
    store_.destroyPlaylist(playlist);
    // Releasing any playlist clears currentTrack_, so the next fetch names no track.
    currentTrack_ = nullptr;
}

void DoubanClient::fetchAlbumArt(Douban::Track *track, AlbumArtCompletion completion) {
    XMutexLocker locker(lock_);
    // A null track or one without a picture is still answered through the main loop, with a retain
    // that the posted release balances.
    if (!track || track->picture.isEmpty()) {
        // Answered later on the main thread all the same, so callers see one order of events.
        store_.retainTrack(track);
        std::weak_ptr<DoubanClient *> client = lifetime_;
        platform::RunLoop::main().post([client, track, completion = std::move(completion)] {
            auto alive = client.lock();
            if (!alive) {
                return;  // the client, and with it the track, is gone
            }
            // The failure flag is set only for a null track; a track without a picture reports
            // success with no data.
            completion(track == nullptr, track, nullptr);
            (*alive)->releaseTrack(track);
        });
        return;
    }
    store_.retainTrack(track);
    XString picture = track->picture;
    // An address holding "/mpic/" has the letter after the slash changed, so ".../mpic/s1.jpg"
    // becomes ".../lpic/s1.jpg".
    const int32_t medium = picture.find("/mpic/");
    if (medium >= 0) {
        picture.charRef(medium + 1) = 'l';
    }
    const std::string root = Douban::endpointURL(preferences_, Douban::Endpoint::RadioService);
    XHTTPRequest *request = XHTTPRequest::create(picture.view());
    request->setMethod("GET");
    request->setUserAgent(kBrowserUserAgent);
    request->setTimeout(20.0f);
    request->setHeader("Referer", root + "/");
    startTracked(request, [this, request, track, completion = std::move(completion)] {
        const std::string *body = request->responseData();
        const bool ok =
            !request->hasFailed() && request->statusCode() == 200 && body && !body->empty();
        // The body belongs to the request, which startTracked releases after this handler returns,
        // so it is valid only during the call.
        completion(!ok, track, ok ? body : nullptr);
        // releaseTrack takes the lock, which this handler may do because startTracked runs it
        // unlocked.
        releaseTrack(track);
    });
}

// ---- Account ----

void DoubanClient::forgetKeychainItems() {
    // Keychain errors are ignored: the items only let the preferences show the account. The
    // calls return at once; the keychain runs them in order, after any earlier save.
    keychain_.remove(kKeychainService, kEmailAccount);
    keychain_.remove(kKeychainService, kPasswordAccount);
}

void DoubanClient::restoreAccount() {
    const auto stored = preferences_.stringValue(kMagicCookies);
    XJSONRef<XJSONValue> root = stored ? xjson_parse(*stored) : nullptr;
    const XJSONArray *elements = root ? root->asArray() : nullptr;
    // The stored record must be exactly [integer id, name text or null, cookie object]; for
    // example [42,"x",{"bid":"abc"}] restores user 42 with one cookie.
    const bool wellFormed =
        elements && elements->count() == 3 &&
        elements->objectAtIndex(0)->kind() == XJSONValue::Kind::Integer &&
        (elements->objectAtIndex(1)->asString() || elements->objectAtIndex(1)->isNull()) &&
        elements->objectAtIndex(2)->asDictionary();
    if (!wellFormed) {
        // Missing, or damaged beyond use: signed out, and nothing of the old account is kept.
        preferences_.remove(kMagicCookies);
        forgetKeychainItems();
        return;
    }
    // A null name becomes an empty one through stringOr.
    account_ = store_.createAccount(
        static_cast<int32_t>(elements->objectAtIndex(0)->asNumber()->integerValue()),
        store_.intern(stringOr(elements->objectAtIndex(1), "")));
    account_->setCookies(cookiesOf(*elements->objectAtIndex(2)->asDictionary()));
}

void DoubanClient::storeMagicCookies() {
    auto cookies = XJSONMutableDictionary::make();
    for (const auto &[name, value] : account_->cookies()) {
        cookies->setObject(name.view(), XJSONString::make(value));
    }
    auto record = XJSONMutableArray::make();
    record->addObject(XJSONNumber::integer(account_->userId));
    record->addObject(XJSONString::make(account_->userName.cString()));
    record->addObject(cookies);
    // Writes the three-element shape that restoreAccount reads back; when serialization fails, the
    // stored record is left as it was.
    if (auto text = xjson_serialize(*record)) {
        preferences_.setString(kMagicCookies, std::string(text->view()));
    }
}

bool DoubanClient::isSignedIn() {
    XMutexLocker locker(lock_);
    return account_ != nullptr;
}

std::string DoubanClient::accountName() {
    XMutexLocker locker(lock_);
    return account_ != nullptr ? std::string(account_->userName.cString()) : std::string();
}

void DoubanClient::fetchCaptcha(CaptchaCompletion completion) {
    XMutexLocker locker(lock_);
    XHTTPRequest *request = makeServiceRequest("/j/new_captcha");
    request->setMethod("GET");
    // Two steps: the first answer must be a quoted string, whose inner text becomes captchaId_;
    // only then does the image request start, and its completion gets the image bytes.
    startTracked(request, [this, request, completion = std::move(completion)] {
        const std::string *text = request->responseText();
        if (request->hasFailed() || request->statusCode() != 200 || !text || text->size() < 2 ||
            text->front() != '"' || text->back() != '"') {
            completion(true, nullptr);
            return;
        }
        XMutexLocker locker(lock_);
        // For the answer "abc" in quotes the id is abc: the first and last characters are dropped.
        captchaId_ = XString(text->data() + 1, static_cast<int32_t>(text->size() - 2));
        XHTTPRequest *image = makeServiceRequest("/misc/captcha");
        image->setMethod("GET");
        image->setTimeout(20.0f);
        image->setQueryParameter("size", "m");
        image->setQueryParameter("id", captchaId_.view());
        // A failed image request reports failure with no body; a body handed on is valid only
        // during the call.
        startTracked(image, [image, completion] {
            const std::string *body = image->responseData();
            const bool ok =
                !image->hasFailed() && image->statusCode() == 200 && body && !body->empty();
            completion(!ok, ok ? body : nullptr);
        });
    });
}

void DoubanClient::signIn(std::string_view email, std::string_view password,
                          std::string_view captchaSolution, SignInCompletion completion) {
    XMutexLocker locker(lock_);
    XHTTPRequest *request = makeServiceRequest("/j/login");
    request->setMethod("POST");
    request->setBodyParameter("source", "radio");
    request->setBodyParameter("alias", email);
    request->setBodyParameter("form_password", password);
    request->setBodyParameter("remember", "on");
    request->setBodyParameter("captcha_solution", captchaSolution);
    // The id sent is whichever one fetchCaptcha stored last.
    request->setBodyParameter("captcha_id", captchaId_.view());
    startTracked(request, [this, request, email = std::string(email),
                           password = std::string(password), completion = std::move(completion)] {
        XJSONValue *root = request->responseJSON();
        const XJSONDictionary *answer = root ? root->asDictionary() : nullptr;
        XJSONValue *result = answer ? answer->objectForKey("r") : nullptr;
        // A missing r counts as success; only a number other than 0 refuses the sign-in.
        if (request->hasFailed() || request->statusCode() != 200 || !answer ||
            (result && result->asNumber() && result->asNumber()->integerValue() != 0)) {
            completion(true);
            return;
        }
        std::vector<Douban::Account::Cookie> cookies;
        // Only the Set-Cookie fields that parseSetCookie accepts become cookies; the list may end
        // up empty and the sign-in still succeeds.
        for (std::string_view field : request->responseHeaderValues("Set-Cookie")) {
            if (auto cookie = Douban::parseSetCookie(field)) {
                cookies.push_back(std::move(*cookie));
            }
        }
        const XJSONDictionary *info = dictionaryMember(*answer, "user_info");
        {
            XMutexLocker locker(lock_);
            // Any existing account is replaced, and the new one is written to preferences before
            // the lock is released.
            if (account_) {
                store_.destroyAccount(account_);
            }
            account_ = store_.createAccount(
                userIdOf(info),
                store_.intern(stringOr(info ? info->objectForKey("name") : nullptr, "")));
            account_->setCookies(cookies);
            storeMagicCookies();
        }
        // Keychain errors are ignored: the account works without them. Saved off the main
        // thread, in order with any removal before them.
        keychain_.save(kKeychainService, kEmailAccount, email);
        keychain_.save(kKeychainService, kPasswordAccount, password);
        completion(false);
    });
}

void DoubanClient::signOut() {
    XMutexLocker locker(lock_);
    if (!account_) {
        return;
    }
    // Signing out clears the stored record and the keychain items but leaves the current channel
    // as it is, even a personal one.
    preferences_.remove(kMagicCookies);
    store_.destroyAccount(account_);
    account_ = nullptr;
    forgetKeychainItems();
}
