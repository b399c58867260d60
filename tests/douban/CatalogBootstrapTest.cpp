/*
 * Tests for keeping the installed channel catalog up to date, either from the copy bundled with
 * the program or from the station. installBundledCatalog compares the "timestamp" of the installed
 * and bundled files, and these tests check which file's bytes end up installed. refreshCatalog
 * downloads /misc/channels.json and reports through a callback whether it replaced the installed
 * file. A client made after a successful refresh then lists the downloaded categories.
 */
#include <filesystem>
#include <string>

#include "DoubanTestSupport.h"
#include "douban/CatalogBootstrap.h"
#include "douban/CatalogFile.h"
#include "platform/AtomicFile.h"

namespace doubantest {
namespace {

// Builds a catalog with a single category holding channel 101. The category name makes it easy to
// tell which file ended up installed.
std::string catalog(int64_t timestamp, const std::string &category = "Extra") {
    return R"({"timestamp": )" + std::to_string(timestamp) + R"(, "categories": [{"name": ")" +
           category + R"(", "channels": [{"id": 101, "name": "One"}]}]})";
}

TEST(DoubanCatalogBootstrap, ShippedCatalogIsAStampedCatalog) {
    // ORVELLA_BUNDLED_CATALOG is the bundled catalog path supplied by the build. The file must
    // parse and carry a timestamp, or the bundled copy could never be judged newer.
    const platform::FileContents shipped = platform::readWholeFile(ORVELLA_BUNDLED_CATALOG);
    ASSERT_EQ(shipped.error, 0);
    auto file = Douban::CatalogFile::parse(shipped.bytes);
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->timestamp.has_value());
}

TEST(DoubanCatalogBootstrap, NewerBundledCatalogReplacesOlderInstalledOneOnly) {
    struct Case {
        const char *name;
        std::optional<std::string> installed;  // nothing: no installed file yet
        std::string bundled;
        bool bundledWins;
    };
    // The bundled file wins only when it is strictly newer, or when the installed file is missing
    // or cannot be read. A bundled file that cannot be parsed never replaces a working one.
    const Case cases[] = {
        {"first launch", std::nullopt, catalog(5, "Bundled"), true},
        {"bundled newer", catalog(4, "Installed"), catalog(5, "Bundled"), true},
        {"bundled equal", catalog(5, "Installed"), catalog(5, "Bundled"), false},
        {"bundled older", catalog(6, "Installed"), catalog(5, "Bundled"), false},
        {"installed damaged", std::string("{\"timestamp\": 9, "), catalog(5, "Bundled"), true},
        {"bundled damaged", catalog(1, "Installed"), "{", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        // The parent folders are created only when a case has an installed file. In the
        // first-launch case the install call has to create them itself.
        const std::string installed = folder / "support/Orvella/channels.json";
        const std::string bundled = folder / "bundled.json";
        TemporaryFolder::write(bundled, c.bundled);
        if (c.installed) {
            std::filesystem::create_directories(folder / "support/Orvella");
            TemporaryFolder::write(installed, *c.installed);
        }
        Douban::installBundledCatalog(installed, bundled);
        // Every case where the bundled file does not win has an installed file, so dereferencing
        // it here is valid.
        EXPECT_EQ(TemporaryFolder::read(installed), c.bundledWins ? c.bundled : *c.installed);
    }
}

TEST(DoubanCatalogBootstrap, MissingBundleLeavesInstalledFile) {
    TemporaryFolder folder;
    TemporaryFolder::write(folder / "channels.json", catalog(1));
    // A missing bundled file leaves the installed one byte for byte unchanged.
    Douban::installBundledCatalog(folder / "channels.json", folder / "missing.json");
    EXPECT_EQ(TemporaryFolder::read(folder / "channels.json"), catalog(1));
}

using DoubanCatalogRefresh = DoubanTest;

// A refresh may replace the installed catalog only when the answer has a success status, parses as
// a catalog and arrives in full. A 500, garbage, or a body cut after 10 bytes leaves the old file
// in place.
TEST_F(DoubanCatalogRefresh, InstallsOnlyAGoodCatalogAnswer) {
    struct Case {
        const char *name;
        station::FaultRule fault;
        bool replaced;
    };
    const Case cases[] = {
        {"served catalog", {}, true},
        {"status 500", {.path = "/misc/channels.json", .status = 500}, false},
        {"garbage body", {.path = "/misc/channels.json", .garbage = true}, false},
        {"cut body", {.path = "/misc/channels.json", .cutAfter = 10}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string installed = folder_ / "channels.json";
        TemporaryFolder::write(installed, catalog(1, "Old"));
        // A default FaultRule has an empty path, which is how the "served catalog" case says that
        // no fault applies.
        station_.setFaults(c.fault.path.empty() ? std::vector<station::FaultRule>{}
                                                : std::vector<station::FaultRule>{c.fault});
        station_.clearRequests();
        std::optional<bool> replaced;
        Douban::refreshCatalog(preferences_, installed, [&](bool result) { replaced = result; });
        ASSERT_TRUE(runMainUntil([&] { return replaced.has_value(); }));
        EXPECT_EQ(*replaced, c.replaced);

        const auto requests = requestsTo("/misc/channels.json");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        // The catalog request is expected to send no Referer, unlike the sign-in requests, and a
        // User-Agent that starts with "Orvella ".
        EXPECT_EQ(requests[0].header("Referer"), "");
        EXPECT_EQ(requests[0].header("User-Agent").rfind("Orvella ", 0), 0u);

        const std::string text = TemporaryFolder::read(installed);
        if (c.replaced) {
            auto file = Douban::CatalogFile::parse(text);
            ASSERT_TRUE(file.has_value());
            EXPECT_FALSE(file->categories.empty());
            // The next launch reads it.
            DoubanClient &client = makeClient();
            // More than two categories means the two built-in ones plus at least one read from the
            // downloaded file.
            EXPECT_GT(client.categories().count(), 2);
        } else {
            EXPECT_EQ(text, catalog(1, "Old"));
        }
    }
}

}  // namespace
}  // namespace doubantest
