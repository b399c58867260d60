/*
 * Tests for the channel catalog a client builds when it is constructed. It starts from two
 * built-in categories, and any catalog file at catalogPath() adds categories after them. Channels
 * are reached through categories, then sub-categories, and also through one flat channels() list.
 * Stored preferences are resolved against that list through a channel key. The tests also cover
 * the stored channel and bit rate, saving them back, track retain counts and album links.
 */
#include <string>
#include <vector>

#include "DoubanTestSupport.h"

namespace doubantest {
namespace {

using DoubanCatalog = DoubanTest;

// Gives the channel count of each sub-category in order, so a whole category's layout can be
// compared in one check.
std::vector<int32_t> subcategorySizes(const DoubanClient::Category &category) {
    std::vector<int32_t> sizes;
    for (const auto &subcategory : category) {
        sizes.push_back(subcategory.count());
    }
    return sizes;
}

TEST_F(DoubanCatalog, BuiltInCatalogWithoutFile) {
    DoubanClient &client = makeClient();
    ASSERT_EQ(client.categories().count(), 2);
    EXPECT_EQ(subcategorySizes(client.categories()[0]), (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(subcategorySizes(client.categories()[1]), (std::vector<int32_t>{6, 9, 3, 8}));
    // 28 is the total of the sub-category sizes above: 1+1 in the first category and 6+9+3+8 in
    // the second.
    ASSERT_EQ(client.channels().count(), 28);

    const Douban::Channel *personal = client.channels().at(0);
    const Douban::Channel *redHeart = client.channels().at(1);
    EXPECT_EQ(personal->id, 0u);
    EXPECT_STREQ(personal->name.cString(), "私人兆赫");
    EXPECT_EQ(redHeart->id, static_cast<uint32_t>(-102));
    EXPECT_STREQ(redHeart->category.cString(), "私人兆赫");
    EXPECT_STREQ(redHeart->subCategory.cString(), "红心兆赫");
    // For this channel the key equals its id read as unsigned: -102 becomes 0xFFFFFF9A.
    EXPECT_EQ(redHeart->key(), 0xFFFFFF9Aull);

    const Douban::Channel *last = client.channels().at(27);
    EXPECT_EQ(last->id, 78u);
    EXPECT_STREQ(last->name.cString(), "91.1");
    EXPECT_STREQ(last->category.cString(), "公共兆赫");
    EXPECT_STREQ(last->subCategory.cString(), "特辑");
    // Names are interned: equal texts are the same name.
    EXPECT_TRUE(client.channels().at(2)->category == last->category);

    // With nothing stored, the client starts on channel 1 at 64 kbps.
    EXPECT_EQ(client.currentChannel()->id, 1u);
    EXPECT_STREQ(client.currentChannel()->name.cString(), "华语");
    EXPECT_EQ(client.bitRate(), 64u);
}

TEST_F(DoubanCatalog, FileAddsCategoriesAndItsChannelsWinTheMap) {
    TemporaryFolder::write(catalogPath(), R"({"timestamp": 3, "categories": [
        {"name": "Extra", "channels": [{"id": 101, "name": "One"}, {"id": 102, "name": "Two"},
                                       {"id": 7, "name": "Rock Again"}]}]})");
    preferences_.setInt64("Channel", 7);
    DoubanClient &client = makeClient();

    ASSERT_EQ(client.categories().count(), 3);
    const DoubanClient::Category &extra = client.categories()[2];
    // Each file channel becomes a sub-category of its own, named after the channel, which is why
    // three channels give sizes {1, 1, 1}.
    EXPECT_EQ(subcategorySizes(extra), (std::vector<int32_t>{1, 1, 1}));
    const Douban::Channel *two = extra[1].at(0);
    EXPECT_EQ(two->id, 102u);
    EXPECT_STREQ(two->category.cString(), "Extra");
    EXPECT_STREQ(two->subCategory.cString(), "Two");
    EXPECT_STREQ(two->name.cString(), "Two");
    // The 28 built-in channels plus the file's 3 make 31. The duplicate id 7 is still listed
    // twice.
    EXPECT_EQ(client.channels().count(), 31);

    // Id 7 is listed twice, and the stored key resolves to the file's channel.
    EXPECT_STREQ(client.channels().at(9)->name.cString(), "摇滚");
    EXPECT_EQ(client.currentChannel(), extra[2].at(0));
    EXPECT_STREQ(client.currentChannel()->name.cString(), "Rock Again");
}

TEST_F(DoubanCatalog, WrongShapesAreSkippedEntryByEntry) {
    struct Case {
        const char *file;
        std::vector<std::vector<int32_t>> extraCategories;  // sub-category sizes per added category
    };
    // Invalid entries are dropped one at a time and the rest are kept. A category is added only if
    // it has a string name, a channel array and at least one valid channel. A valid channel needs
    // an integer id and a string name.
    const Case cases[] = {
        {"not json", {}},
        {R"([1, 2])", {}},
        {R"({"categories": {"name": "x"}})", {}},
        {R"({"categories": [5, "x", null, {"name": 3, "channels": []}, {"name": "no list"}]})", {}},
        {R"({"categories": [{"name": "A", "channels": [
             7, {"id": "9", "name": "text id"}, {"id": 40, "name": 40}, {"name": "no id"},
             {"id": 41.5, "name": "real id"}, {"id": 42, "name": "kept"}]}]})",
         {{1}}},
        {R"({"categories": [{"name": "A", "channels": "none"}, {"name": "B", "channels": [
             {"id": 43, "name": "kept"}]}]})",
         {{1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        TemporaryFolder::write(catalogPath(), c.file);
        DoubanClient &client = makeClient();
        // The count is 2 built-in categories plus however many categories the case expects to
        // survive.
        ASSERT_EQ(client.categories().count(), 2 + static_cast<int32_t>(c.extraCategories.size()));
        for (size_t i = 0; i < c.extraCategories.size(); ++i) {
            EXPECT_EQ(subcategorySizes(client.categories()[2 + i]), c.extraCategories[i]);
        }
    }
}

TEST_F(DoubanCatalog, StoredChannelAndBitRate) {
    struct Case {
        std::optional<int64_t> channel;
        std::optional<int64_t> bitRate;
        uint32_t expectedChannel;
        uint32_t expectedBitRate;
    };
    // An unknown channel, a channel that needs sign-in while signed out, or a key with high bits
    // set falls back to channel 1. A bit rate outside the accepted set, such as 96, falls back to
    // 64.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 1, 64},
        {6, 192, 6, 192},
        {12345, 128, 1, 128},                 // no such channel: "华语"
        {0, 64, 1, 64},                       // personal channel, signed out
        {0xFFFFFF9A, 64, 1, 64},              // red heart, signed out
        {(int64_t{1} << 32) | 6, 96, 1, 64},  // another secondary id; an odd bit rate
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channel.value_or(-1));
        // Without this, the client from the previous case would write its own channel over the one
        // this case stores.
        destroyClient();  // it would save its own channel over the case's
        c.channel ? preferences_.setInt64("Channel", *c.channel) : preferences_.remove("Channel");
        c.bitRate ? preferences_.setInt64("BitRate", *c.bitRate) : preferences_.remove("BitRate");
        DoubanClient &client = makeClient();
        EXPECT_EQ(client.currentChannel()->id, c.expectedChannel);
        EXPECT_EQ(client.bitRate(), c.expectedBitRate);
    }
}

TEST_F(DoubanCatalog, SaveStateWritesChannelKeyAndBitRate) {
    DoubanClient &client = makeClient();
    client.setCurrentChannel(client.channels().at(1));
    client.setBitRate(192);
    client.saveState();
    EXPECT_EQ(preferences_.int64Value("Channel"), 0xFFFFFF9A);
    EXPECT_EQ(preferences_.int64Value("BitRate"), 192);

    client.setCurrentChannel(client.channels().at(5));
    destroyClient();  // saves too
    // The channel at index 5 has id 22. destroyClient saves the state without an explicit
    // saveState call.
    EXPECT_EQ(preferences_.int64Value("Channel"), 22);
}

// nextPlaylist holds one count on each track, so after two retains the count is 3. Releasing the
// playlist removes only that one count. Once the count reaches 0 the track is no longer counted,
// and any further release leaves it at 0.
TEST_F(DoubanCatalog, TrackLivesUntilItsLastRelease) {
    DoubanClient &client = makeClient();
    Playlist *playlist = nextPlaylist();
    ASSERT_NE(playlist, nullptr);
    Douban::Track *track = playlist->tracks.at(0);
    client.retainTrack(track);
    client.retainTrack(track);
    EXPECT_EQ(client.trackRetainCount(track), 3);
    client.releasePlaylist(playlist);
    EXPECT_EQ(client.trackRetainCount(track), 2);
    client.releaseTrack(track);
    EXPECT_EQ(client.trackRetainCount(track), 1);
    EXPECT_FALSE(track->sid.isEmpty());  // still alive
    client.releaseTrack(track);
    EXPECT_EQ(client.trackRetainCount(track), 0);
    client.releaseTrack(track);  // no longer counted: ignored
    EXPECT_EQ(client.trackRetainCount(track), 0);
}

TEST_F(DoubanCatalog, AlbumAddress) {
    DoubanClient &client = makeClient();
    Douban::Track track;
    track.album = "/subject/42/";
    // An album path that starts with "/" is joined to the music site address, which the fixture
    // points at the station. A full URL is returned unchanged.
    EXPECT_EQ(client.albumAddress(&track), XString((station_.baseUrl() + "/subject/42/").c_str()));
    track.album = "https://example.com/album";
    EXPECT_EQ(client.albumAddress(&track), "https://example.com/album");
}

}  // namespace
}  // namespace doubantest
