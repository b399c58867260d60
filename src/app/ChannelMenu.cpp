/*
 * Lays out the channel list for the terminal. itemsOf turns the entries into heading and numbered
 * channel lines grouped by category. channelMenuLines measures the widest line and works out how
 * many columns fit. It then grows the row count until columnsOf can place every item within that
 * many columns, and joins the columns row by row, padding each line to the next column's start.
 */
#include "app/ChannelMenu.h"

#include <algorithm>
#include <cstdio>

#include "app/TerminalText.h"

namespace app {

namespace {

constexpr int kGap = 3;  // cells between columns

struct Item {
    std::string text;
    bool heading;
};

std::vector<Item> itemsOf(const std::vector<ChannelMenuEntry> &channels) {
    std::vector<std::string> categories;
    for (const ChannelMenuEntry &channel : channels) {
        if (std::find(categories.begin(), categories.end(), channel.category) == categories.end()) {
            categories.push_back(channel.category);
        }
    }
    // A number longer than the field, such as 1000, simply widens its line.
    const int digits = channels.size() >= 100 ? 3 : 2;
    std::vector<Item> items;
    for (const std::string &category : categories) {
        items.push_back({category, true});
        // Channels are scanned once per category, so each keeps its catalog number i + 1 while
        // being listed under its heading.
        for (size_t i = 0; i < channels.size(); ++i) {
            if (channels[i].category != category) {
                continue;
            }
            char number[32];
            // Example: the current channel 7 of 12 becomes ">  7. " and any other channel 7
            // becomes "   7. ".
            std::snprintf(number, sizeof number, "%s%*zu. ", channels[i].current ? "> " : "  ",
                          digits, i + 1);
            items.push_back({number + channels[i].name, false});
        }
    }
    return items;
}

// The column each item goes to when a column holds `rows` lines, or an empty list when they need
// more than `columns` columns. A heading never ends a column: it moves to the next with its
// channels.
std::vector<size_t> columnsOf(const std::vector<Item> &items, size_t rows, size_t columns) {
    std::vector<size_t> placed;
    size_t column = 0;
    size_t row = 0;
    for (const Item &item : items) {
        // Without rows > 1, a heading at the top of a one-row column would skip ahead and leave
        // that column empty.
        if (row == rows || (item.heading && row == rows - 1 && rows > 1)) {
            ++column;
            row = 0;
        }
        // Running past the last column means rows is too small; the caller retries with one more
        // row.
        if (column == columns) {
            return {};
        }
        placed.push_back(column);
        ++row;
    }
    return placed;
}

std::string padded(const std::string &text, int width) {
    // Text already as wide as the target gets no padding.
    return text + std::string(static_cast<size_t>(std::max(width - displayWidth(text), 0)), ' ');
}

}  // namespace

std::vector<std::string> channelMenuLines(const std::vector<ChannelMenuEntry> &channels,
                                          int columns) {
    const std::vector<Item> items = itemsOf(channels);
    int width = 0;
    for (const Item &item : items) {
        width = std::max(width, displayWidth(item.text));
    }
    // Example: 80 cells and a widest item of 20 give (80 + 3) / (20 + 3) = 3 columns, since the
    // last column needs no gap after it; there is at least one even when an item is wider than the
    // terminal.
    const size_t fitting =
        columns > 0 ? static_cast<size_t>(std::max((columns + kGap) / (width + kGap), 1)) : 1;

    // Starts from an even split, rounded up; headings moved to the next column can push items
    // further, hence the loop below.
    size_t rows = (items.size() + fitting - 1) / fitting;
    std::vector<size_t> placed;
    // With no channels, items is empty, rows is 0 and no lines come out.
    while (!items.empty() && (placed = columnsOf(items, rows, fitting)).empty()) {
        ++rows;
    }

    std::vector<std::vector<std::string>> grid;
    for (size_t i = 0; i < items.size(); ++i) {
        // Columns are filled in order, so an item's column is either the last one opened or the
        // next.
        if (placed[i] == grid.size()) {
            grid.emplace_back();
        }
        grid[placed[i]].push_back(items[i].text);
    }
    std::vector<std::string> lines;
    for (size_t row = 0; row < rows; ++row) {
        std::string line;
        for (size_t column = 0; column < grid.size(); ++column) {
            if (row < grid[column].size()) {
                // padded measures the line built so far, so each column starts at column × (width
                // + gap) cells even after shorter entries or a column with no item in this row.
                line = padded(line, static_cast<int>(column) * (width + kGap)) + grid[column][row];
            }
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace app
