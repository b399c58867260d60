/*
 * Tests sharing::shareTrack by replacing the URL opener with a hook that records each URL it is
 * given. Each recorded URL is parsed to check the page, the text parameter and the album-link
 * parameter for each service. A last test checks that nothing is opened without a track.
 */
#include "integrations/desktop/Sharing.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <QUrlQuery>

#include <string>
#include <vector>

#include "DesktopIntegrationTest.h"
#include "douban/Track.h"

// The share pages opened for the station's tracks.
namespace {

class SharingTest : public desktoptest::DesktopIntegrationTest {
protected:
    std::vector<std::string> opened_;
    // The hook records the URL instead of opening it and reports success, so shareTrack carries on
    // as if a browser had opened the page.
    UrlOpenerHook opener_ = [this](std::string_view url) {
        opened_.emplace_back(url);
        return platform::success();
    };
};

TEST_F(SharingTest, EachServiceGetsItsTextAndTheAlbumPage) {
    Douban::Track *track = fetchTrack();
    ASSERT_NE(track, nullptr);
    // The ampersand checks escaping: once decoded, the text must read back as T & T and must not
    // be split into another query item.
    track->title = XString("T & T");
    track->artist = XString("A");
    const std::string link(client_->albumAddress(track).view());
    // Where the preference already carries a query, the share's parameters join it.
    preferences_.setString("ShareFacebookURL", "https://fb.example/sharer.php?lang=en");
    const struct {
        sharing::Service service;
        const char *page;
        const char *textKey;
        const char *linkKey;
        const char *text;
    } cases[] = {
        {sharing::Service::Twitter, "https://twitter.com/intent/tweet", "text", "url",
         "\u266B T & T - A #NowPlaying with @OrvellaApp"},
        {sharing::Service::Facebook, "https://fb.example/sharer.php", "quote", "u",
         "\u266B T & T - A #NowPlaying"},
        {sharing::Service::Weibo, "https://service.weibo.com/share/share.php", "title", "url",
         "\u266B T & T - A #NowPlaying#"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page);
        opened_.clear();
        ASSERT_TRUE(sharing::shareTrack(c.service, track, *client_, preferences_, opener_));
        ASSERT_EQ(opened_.size(), 1u);
        const QUrl url(QString::fromStdString(opened_.front()));
        EXPECT_EQ(url.adjusted(QUrl::RemoveQuery).toString().toStdString(), c.page);
        const QUrlQuery query(url);
        EXPECT_EQ(query.queryItemValue(c.textKey, QUrl::FullyDecoded).toStdString(), c.text);
        EXPECT_EQ(query.queryItemValue(c.linkKey, QUrl::FullyDecoded).toStdString(), link);
        // Facebook has three items because the lang=en already in the preference URL stays beside
        // quote and u.
        EXPECT_EQ(query.queryItems().size(), c.service == sharing::Service::Facebook ? 3 : 2);
    }
}

TEST_F(SharingTest, NothingIsSharedWithoutATrack) {
    EXPECT_FALSE(
        sharing::shareTrack(sharing::Service::Twitter, nullptr, *client_, preferences_, opener_));
    EXPECT_TRUE(opened_.empty());
}

}  // namespace
