/*
 * Tests the desktop notices by serving a notification server on a DBusServiceThread and inspecting
 * what that server received. A test first serves the server with chosen capabilities, then builds
 * the art cache and the notifier, whose URL opener only records addresses. The notifier learns the
 * capabilities asynchronously, so the fixture pumps briefly before anything is posted. Tracks come
 * from the station through fetchTrack and are edited in place to drive each case. Teardown removes
 * the notifier, then the cache, then the server thread that owns the recorded notices.
 */
#include "integrations/desktop/CoreUserNotification.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DesktopIntegrationTest.h"
#include "douban/Track.h"
#include "integrations/desktop/AlbumArtCache.h"
#include "support/DBusServiceThread.h"
#include "support/NotificationServerStandIn.h"

// The notices as a notification server receives them, with the station's tracks and art.
namespace {

using desktoptest::pumpFor;
using desktoptest::pumpUntil;
using testsupport::DBusServiceThread;
using testsupport::NotificationServerStandIn;
using namespace std::chrono_literals;

class CoreUserNotificationTest : public desktoptest::DesktopIntegrationTest {
protected:
    // Teardown runs in reverse of construction: the notifier, then the cache it draws art from,
    // then the server.
    ~CoreUserNotificationTest() override {
        notifier_.reset();
        art_.reset();
        server_.reset();
    }

    // A server of these capabilities on the bus, then the notices.
    void start(QStringList capabilities = {}) {
        serve(std::move(capabilities));
        makeNotifier();
    }
    void serve(QStringList capabilities = {}) {
        server_.reset();  // its name is free before the next takes it
        // The raw pointer is kept only to read notices. server_ owns it, so it is invalid once
        // server_ is reset or replaced.
        standIn_ = new NotificationServerStandIn(std::move(capabilities));
        server_ = std::make_unique<DBusServiceThread>(standIn_, NotificationServerStandIn::kName,
                                                      NotificationServerStandIn::kPath);
        ASSERT_TRUE(server_->serving());
    }
    void makeNotifier() {
        art_ = std::make_unique<AlbumArtCache>(*client_, folder_ / "art");
        // Opening a URL only records it and reports success, so clicks can be checked without
        // launching anything.
        notifier_ =
            std::make_unique<CoreUserNotification>(*client_, *art_, [this](std::string_view url) {
                opened_.emplace_back(url);
                return platform::success();
            });
        pumpFor(50ms);  // the capabilities' answer
    }
    // Received notices pile up on the server, so count is a running total across posts, not a
    // count per post.
    bool receivedAtLeast(size_t count) {
        return pumpUntil([&] { return standIn_->received().size() >= count; });
    }
    std::string albumAddress(Douban::Track *track) {
        return std::string(client_->albumAddress(track).view());
    }

    std::unique_ptr<DBusServiceThread> server_;
    NotificationServerStandIn *standIn_ = nullptr;  // owned by server_
    std::unique_ptr<AlbumArtCache> art_;
    std::unique_ptr<CoreUserNotification> notifier_;
    std::vector<std::string> opened_;
};

TEST_F(CoreUserNotificationTest, ATrackNoticeShowsTitleThenArtistAndAlbum) {
    // Each case restarts both the notifier and the server, so the front notice is always the one
    // posted for that case.
    struct Case {
        const char *artist;
        const char *album;
        bool markup;
        QString body;
    };
    const Case cases[] = {
        {"Artist", "Album", false, "Artist\nAlbum"},
        // Without an artist the album moves up and nothing is below it.
        {"", "Album", false, "Album"},
        // Service text is text even to a server that reads markup.
        {"Tom & <Jerry>", "Album", true, "Tom &amp; &lt;Jerry&gt;\nAlbum"},
        {"Tom & <Jerry>", "Album", false, "Tom & <Jerry>\nAlbum"},
        // A line feed in the artist does not push the album out of the notice.
        {"Line\nFeed", "Album", false, "Line Feed\nAlbum"},
    };
    Douban::Track *track = fetchTrack();
    ASSERT_NE(track, nullptr);
    track->picture = XString("");  // the art is another test's
    for (const Case &c : cases) {
        SCOPED_TRACE(c.artist);
        // The old notifier goes first, before serve() replaces the server underneath it.
        notifier_.reset();
        // Whether the server lists body-markup decides escaping. "Tom & <Jerry>" becomes "Tom
        // &amp; &lt;Jerry&gt;" only when markup is read.
        start(c.markup ? QStringList{"body", "body-markup"} : QStringList{"body"});
        track->artist = XString(c.artist);
        track->albumtitle = XString(c.album);
        notifier_->postTrack(*track);
        ASSERT_TRUE(receivedAtLeast(1));
        const NotificationServerStandIn::Notice notice = standIn_->received().front();
        EXPECT_EQ(notice.summary.toStdString(), std::string(track->title.view()));
        // The body is the artist, a newline, then the album. An empty artist leaves only the
        // album, and a line feed inside the artist becomes a space.
        EXPECT_EQ(notice.body, c.body);
        EXPECT_EQ(notice.appName, "Orvella");
        EXPECT_EQ(notice.desktopEntry, "orvella");
        // The default action is what lets a click on the notice reach the notifier.
        EXPECT_TRUE(notice.actions.contains("default"));
    }
}

TEST_F(CoreUserNotificationTest, OneNoticeShowsAtATimeAndGetsTheArtWhenItArrives) {
    start();
    Douban::Track *track = fetchTrack();
    ASSERT_NE(track, nullptr);
    notifier_->postTrack(*track);
    // The art comes later and replaces the notice's picture in place.
    ASSERT_TRUE(pumpUntil([&] {
        const auto received = standIn_->received();
        return !received.empty() && received.back().imageSize.isValid();
    }));
    auto received = standIn_->received();
    // The first notice is a new one (replacesId 0) and has no image. The notice carrying the art
    // replaces it by id and keeps the same summary.
    const uint id = received.front().id;
    EXPECT_EQ(received.front().replacesId, 0u);
    EXPECT_FALSE(received.front().imageSize.isValid());
    EXPECT_EQ(received.back().replacesId, id);
    EXPECT_TRUE(received.back().imageWellFormed);
    EXPECT_EQ(received.back().summary, received.front().summary);

    // Posted back to back, before the server has answered the first.
    track->like = true;
    // Like, unlike and trash are all posted before any answer arrives, yet each must land on the
    // same id.
    notifier_->postTrackRatedUnrated(*track);
    track->like = false;
    notifier_->postTrackRatedUnrated(*track);
    notifier_->postTrackBanned(*track);
    // Trash is posted last, so its arrival means the two before it were handled. The extra pump
    // catches anything that comes late.
    ASSERT_TRUE(pumpUntil([&] { return standIn_->received().back().summary == "Track Trashed"; }));
    pumpFor(100ms);
    received = standIn_->received();
    for (const auto &notice : received) {
        EXPECT_EQ(notice.id, id) << notice.summary.toStdString();
    }
    // The server shows only that one id: each later notice replaced the previous one instead of
    // adding another.
    EXPECT_EQ(standIn_->showing(), std::set<uint>{id});
    // Rating and trash notices put the title in the body, while the summary says what happened.
    EXPECT_EQ(received.back().body.toStdString(), std::string(track->title.view()));
}

TEST_F(CoreUserNotificationTest, TheNoticesOfLikesAndTrashSayWhatHappened) {
    start();
    Douban::Track *track = fetchTrack();
    ASSERT_NE(track, nullptr);
    // Each rating case sets like first and then posts, using the comma operator, so the notice
    // reads the flag just changed.
    const struct {
        const char *title;
        std::function<void()> post;
    } cases[] = {
        {"Track Liked", [&] { track->like = true, notifier_->postTrackRatedUnrated(*track); }},
        {"Track Unliked", [&] { track->like = false, notifier_->postTrackRatedUnrated(*track); }},
        {"Track Trashed", [&] { notifier_->postTrackBanned(*track); }},
    };
    // Each case adds one notice to the server's list, so the count to wait for grows by one each
    // time.
    size_t count = 0;
    for (const auto &c : cases) {
        c.post();
        ASSERT_TRUE(receivedAtLeast(++count));
        const auto notice = standIn_->received().back();
        EXPECT_EQ(notice.summary, c.title);
        EXPECT_EQ(notice.body.toStdString(), std::string(track->title.view()));
        // These notices never carry art, unlike the track notice.
        EXPECT_FALSE(notice.imageSize.isValid());
    }
}

TEST_F(CoreUserNotificationTest, AClickOpensTheAlbumPageAndTheNoticeGoes) {
    start();
    Douban::Track *track = fetchTrack();
    ASSERT_NE(track, nullptr);
    // With no picture, no art fetch can replace the notice while the clicks are tested.
    track->picture = XString("");
    notifier_->postTrack(*track);
    ASSERT_TRUE(receivedAtLeast(1));
    const uint id = standIn_->received().front().id;

    // A click on another program's notice is not ours.
    NotificationServerStandIn::click(server_->connection(), id + 100, "default");
    // An id 100 past ours is one this notifier never sent, so the click opens nothing and our
    // notice stays shown.
    pumpFor(100ms);
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(standIn_->showing(), std::set<uint>{id});

    NotificationServerStandIn::click(server_->connection(), id, "default");
    // A click on our own id opens the album page and closes the notice.
    ASSERT_TRUE(pumpUntil([&] { return !opened_.empty() && standIn_->showing().empty(); }));
    EXPECT_EQ(opened_, std::vector<std::string>{albumAddress(track)});
    // rfind from position 0 tests a prefix: the album address is a /subject/ page under the
    // station's base URL.
    EXPECT_EQ(albumAddress(track).rfind(station_->baseUrl() + "/subject/", 0), 0u);

    // Forgotten: a second click opens nothing, and the next notice is a new one.
    NotificationServerStandIn::click(server_->connection(), id, "default");
    // This is a new notice (replacesId 0), and opened_ still holds one address, so the repeated
    // click found nothing to open.
    notifier_->postTrackBanned(*track);
    ASSERT_TRUE(receivedAtLeast(2));
    EXPECT_EQ(standIn_->received().back().replacesId, 0u);
    EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(CoreUserNotificationTest, ADismissedNoticeIsNotReplacedOrRedrawn) {
    start();
    Douban::Track *track = fetchTrack();
    ASSERT_NE(track, nullptr);
    // Art requests under /lpic/ are held for 700 ms, so the notice is dismissed before its picture
    // can arrive.
    station::FaultRule slowArt;
    slowArt.path = "/lpic/";
    slowArt.delayMs = 700;
    station_->setFaults({slowArt});
    notifier_->postTrack(*track);
    ASSERT_TRUE(receivedAtLeast(1));
    const uint id = standIn_->received().front().id;
    standIn_->dismiss(server_->connection(), id);
    // The art arriving after the dismissal does not bring the notice back.
    ASSERT_TRUE(pumpUntil([&] { return art_->image(1) != nullptr; }));
    pumpFor(200ms);
    // Still one notice: the late art neither redrew nor replaced the dismissed one, and the next
    // post starts fresh.
    EXPECT_EQ(standIn_->received().size(), 1u);
    notifier_->postTrackBanned(*track);
    ASSERT_TRUE(receivedAtLeast(2));
    EXPECT_EQ(standIn_->received().back().replacesId, 0u);
    EXPECT_TRUE(opened_.empty());
}

TEST_F(CoreUserNotificationTest, WithoutAServerNothingHappensUntilOneComes) {
    // No server is on the bus yet, so these posts go nowhere and must not fail.
    makeNotifier();
    Douban::Track *track = fetchTrack();
    ASSERT_NE(track, nullptr);
    notifier_->postTrack(*track);
    notifier_->postTrackBanned(*track);
    pumpFor(300ms);
    EXPECT_TRUE(opened_.empty());

    // A server that arrives later serves the next post. Its first notice is the trash notice, sent
    // as a new one, not anything posted before.
    serve();
    notifier_->postTrackBanned(*track);
    ASSERT_TRUE(receivedAtLeast(1));
    EXPECT_EQ(standIn_->received().front().replacesId, 0u);
    EXPECT_EQ(standIn_->received().front().summary, "Track Trashed");
}

}  // namespace
