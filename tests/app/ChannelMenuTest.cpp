/*
 * Checks how channelMenuLines lays out a catalog: channels grouped under their category names,
 * each keeping its 1-based position in the vector, the current one marked with ">", and the groups
 * flowed into side-by-side columns within the given width, aligned by terminal cells.
 */
#include "app/ChannelMenu.h"

#include <gtest/gtest.h>

#include <clocale>
#include <set>
#include <string>
#include <vector>

#include "app/TerminalText.h"

namespace {

using app::ChannelMenuEntry;
using app::channelMenuLines;

TEST(ChannelMenu, GroupsChannelsUnderTheirCategoriesAndKeepsTheCatalogNumbers) {
    const std::vector<ChannelMenuEntry> channels = {
        {"Personal", "Mine", false}, {"Public", "Jazz", true}, {"Personal", "Hearts", false}};
    // With width 0 the result is one column. Hearts is listed second but keeps number 3 because
    // numbers follow the vector's order, not the menu's.
    EXPECT_EQ(channelMenuLines(channels, 0),
              (std::vector<std::string>{"Personal", "   1. Mine", "   3. Hearts", "Public",
                                        ">  2. Jazz"}));
}

TEST(ChannelMenu, ACategoryNameNeverEndsAColumn) {
    const std::vector<ChannelMenuEntry> channels = {
        {"A", "a1"}, {"A", "a2"}, {"B", "b1"}, {"B", "b2"}, {"B", "b3"}};
    // Two columns of four lines: "B" would be the first column's last line; it opens the second.
    EXPECT_EQ(channelMenuLines(channels, 20),
              (std::vector<std::string>{"A          B", "   1. a1      3. b1",
                                        "   2. a2      4. b2", "              5. b3"}));
}

TEST(ChannelMenu, ACatalogOfThirtyFourChannelsFitsAnEightyByTwentyFourTerminal) {
    std::vector<ChannelMenuEntry> channels;
    for (int i = 0; i < 34; ++i) {
        // Three headers and 34 entries make 37 lines, which must fit in at most 22 rows.
        const char *category = i < 2 ? "Personal" : i < 30 ? "Public" : "Station";
        channels.push_back({category, "Channel name " + std::to_string(i), i == 7});
    }
    const std::vector<std::string> lines = channelMenuLines(channels, 79);
    // Room is left for the prompt and the status line.
    EXPECT_LE(lines.size(), 22u);
    std::set<std::string> shown;
    for (const std::string &line : lines) {
        EXPECT_LE(line.size(), 79u) << line;
        for (size_t at = line.find(". "); at != std::string::npos; at = line.find(". ", at + 1)) {
            // The number starts just after the last space or ">" before the dot. A set size of 34
            // means every channel's number appears somewhere.
            const size_t number = line.find_last_of(" >", at - 1) + 1;
            shown.insert(line.substr(number, at - number));
        }
    }
    EXPECT_EQ(shown.size(), 34u);
}

TEST(ChannelMenu, WideCharactersAreAlignedByTheCellsTheyTake) {
    // The result is copied because a later setlocale call may overwrite the string it points to;
    // the old locale is restored at the end.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_TRUE(std::setlocale(LC_CTYPE, "C.UTF-8"));
    const std::vector<ChannelMenuEntry> channels = {
        {"私人兆赫", "私人兆赫"}, {"私人兆赫", "红心兆赫"}, {"Public", "Jazz"}, {"Public", "Rock"}};
    const std::vector<std::string> lines = channelMenuLines(channels, 34);
    ASSERT_EQ(lines.size(), 3u);
    // Each second-column entry starts at the same cell, whatever the first column holds.
    const std::string secondColumn[] = {"Public", "   3. Jazz", "   4. Rock"};
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t at = lines[i].rfind(secondColumn[i]);
        ASSERT_NE(at, std::string::npos) << lines[i];
        // Byte offsets of the second column differ between lines because CJK and ASCII text are
        // mixed, but the cells before it must be 17 on every line.
        EXPECT_EQ(app::displayWidth(lines[i].substr(0, at)), 17) << lines[i];
    }
    std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
