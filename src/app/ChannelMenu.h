#pragma once

#include <string>
#include <vector>

namespace app {

// One channel of the terminal's channel list, in the catalog's order.
struct ChannelMenuEntry {
    std::string category;
    std::string name;
    bool current = false;
};

// The channel list as lines of text: every category's name (in the order the catalog first names
// it) over its channels, each numbered by its place in the catalog from 1, so the numbers stay the
// same however the list is laid out; the current channel is marked. With `columns` terminal cells
// the list flows top to bottom through as many columns as fit, never leaving a category's name at
// the foot of a column; with 0, one column.
std::vector<std::string> channelMenuLines(const std::vector<ChannelMenuEntry> &channels,
                                          int columns);

}  // namespace app
