/*
 * Tests the update feed parser and the update check. compareVersions is checked against a table of
 * pairs. newestAppcastItem is given RSS built by feed(), with the update namespace bound under
 * different prefixes. checkForUpdates runs against a local Station server while the main loop
 * turns until the callback answers, including under fault rules that make the server fail, send
 * garbage or cut the answer short.
 */
#include "app/Appcast.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Station.h"
#include "app/UpdateCheck.h"
#include "support/MainLoop.h"

// The update feed's parser, and the check against the station's feed.
namespace {

TEST(AppcastTest, VersionsCompareByNumberPartByPart) {
    struct Case {
        const char *a;
        const char *b;
        int order;
    };
    // The table expects numeric parts to compare by value, so 10 beats 9 and 007 equals 7. It
    // expects missing parts to count as zero, so 1.0 equals 1, the empty string equals 0, and
    // 1.2.3 is above 1.2. "2a" sorts below "2b".
    const Case cases[] = {
        {"10", "9", 1},     {"9", "10", -1},     {"1.10", "1.9", 1}, {"1.0", "1", 0},
        {"1", "1.0.1", -1}, {"007", "7", 0},     {"2a", "2b", -1},   {"", "0", 0},
        {"412", "412", 0},  {"1.2.3", "1.2", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(app::compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    }
}

// Wraps the items in an RSS 2.0 channel, with `namespaces` added as attributes of the root
// element.
std::string feed(const std::string &namespaces, const std::string &items) {
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" " + namespaces + "><channel>" + items +
           "</channel></rss>";
}
// The namespace declaration most of these tests use, bound to its usual prefix.
const std::string kSparkle =
    "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"";

TEST(AppcastTest, TheNewestItemWithABuildNumberWins) {
    // The item with the higher build number wins even though it comes second. The item without a
    // version is skipped, and the title is trimmed of spaces.
    const auto newest = app::newestAppcastItem(feed(
        kSparkle,
        "<item><title>Old</title><link>https://example.org/old</link>"
        "<enclosure url=\"https://example.org/o.deb\" sparkle:version=\"9\"/></item>"
        "<item><title> New </title><link>https://example.org/new</link>"
        "<enclosure url=\"https://example.org/n.deb\" sparkle:version=\"10\" "
        "sparkle:shortVersionString=\"1.0\"/></item>"
        "<item><title>No number</title><enclosure url=\"https://example.org/x.deb\"/></item>"));
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->version, "10");
    EXPECT_EQ(newest->shortVersion, "1.0");
    EXPECT_EQ(newest->title, "New");
    EXPECT_EQ(newest->downloadPage, "https://example.org/new");
}

TEST(AppcastTest, AnyPrefixBoundToTheNamespaceAndOnlyWebAddressesCount) {
    // A different prefix bound to the same namespace URI still counts. A missing short version
    // falls back to the version. A link that is not http or https is dropped in favour of the
    // enclosure's URL.
    const auto newest = app::newestAppcastItem(
        feed("xmlns:s=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"",
             "<item><link>javascript:alert(1)</link>"
             "<enclosure url=\"http://example.org/n.deb\" s:version=\"3\"/></item>"));
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->version, "3");
    EXPECT_EQ(newest->shortVersion, "3");
    EXPECT_EQ(newest->downloadPage, "http://example.org/n.deb");

    // Neither the file: link nor the ftp: enclosure qualifies, so the item is still found but with
    // an empty download page.
    const auto unsafe = app::newestAppcastItem(
        feed(kSparkle,
             "<item><link>file:///etc/passwd</link>"
             "<enclosure url=\"ftp://example.org/n.deb\" sparkle:version=\"3\"/></item>"));
    ASSERT_TRUE(unsafe);
    EXPECT_EQ(unsafe->downloadPage, "");
}

TEST(AppcastTest, TextThatIsNoFeedGivesNothing) {
    // Empty text, text that is not XML, a truncated RSS document, a channel with no items, and an
    // item without a version must all give nothing.
    for (const std::string &text : {std::string(""), std::string("<html>station garbage</html>{"),
                                    std::string("<rss><channel>"), feed(kSparkle, ""),
                                    feed(kSparkle, "<item><title>1.0</title></item>")}) {
        EXPECT_FALSE(app::newestAppcastItem(text)) << text;
    }
}

class UpdateCheckTest : public ::testing::Test {
protected:
    // The server must start with an empty error message.
    UpdateCheckTest() { EXPECT_EQ(station_.start(), ""); }
    ~UpdateCheckTest() override { station_.stop(); }

    app::UpdateCheckResult check(const std::string &currentVersion) {
        std::optional<app::UpdateCheckResult> result;
        // The callback only records the answer. If runMainUntil gives up, the test fails and a
        // default result is returned.
        app::checkForUpdates(station_.baseUrl() + "/appcast.xml", currentVersion,
                             [&](const app::UpdateCheckResult &answer) { result = answer; });
        EXPECT_TRUE(testsupport::runMainUntil([&] { return result.has_value(); }));
        return result.value_or(app::UpdateCheckResult{});
    }

    station::Station station_;
};

TEST_F(UpdateCheckTest, TheStationsFeedOffersItsNewestReleaseToOlderBuildsOnly) {
    using Outcome = app::UpdateCheckResult::Outcome;
    // An older build, 54, is offered the station's release; the station's own version and a higher
    // one are up to date.
    const app::UpdateCheckResult older = check("54");
    EXPECT_EQ(older.outcome, Outcome::Available);
    EXPECT_EQ(older.newest.version, station::Station::kAppcastVersion);
    EXPECT_EQ(older.newest.shortVersion, "9.0.0");
    EXPECT_EQ(older.newest.downloadPage, station_.baseUrl() + "/download/9.0.0");

    EXPECT_EQ(check(station::Station::kAppcastVersion).outcome, Outcome::UpToDate);
    EXPECT_EQ(check("9001").outcome, Outcome::UpToDate);
}

TEST_F(UpdateCheckTest, AFailedOrUnreadableAnswerIsAFailure) {
    using Outcome = app::UpdateCheckResult::Outcome;
    station::FaultRule status{.path = "/appcast.xml", .status = 500};
    station::FaultRule garbage{.path = "/appcast.xml", .garbage = true};
    station::FaultRule cut{.path = "/appcast.xml", .cutAfter = 40};
    // Each fault is tried in turn: status 500, a garbage body, and an answer cut after 40. Every
    // one must be reported as Failed.
    for (const station::FaultRule &rule : {status, garbage, cut}) {
        station_.setFaults({rule});
        EXPECT_EQ(check("54").outcome, Outcome::Failed)
            << rule.status << " " << rule.garbage << " " << rule.cutAfter;
    }
}

}  // namespace
