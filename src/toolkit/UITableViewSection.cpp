/*
 * Builds each row's offset from the section's top as a running sum that starts below the header,
 * then answers which row covers a distance by binary search over those offsets.
 */
#include "toolkit/UITableViewSection.h"

#include <algorithm>

UITableViewSection::UITableViewSection(double top, double headerHeight,
                                       std::vector<double> rowHeights)
    : m_top(top), m_headerHeight(headerHeight), m_rowHeights(std::move(rowHeights)) {
    m_rowOffsets.reserve(m_rowHeights.size());
    double offset = headerHeight;
    for (double height : m_rowHeights) {
        m_rowOffsets.push_back(offset);
        offset += height;
    }
    m_height = offset;
}

int UITableViewSection::rowAtOffset(double distance) const {
    // Rows are sorted by offset; find the last row starting at or above `distance`.
    auto it = std::upper_bound(m_rowOffsets.begin(), m_rowOffsets.end(), distance);
    // With header 20 and rows 10 and 30, the offsets are 20 and 30. A distance of 15 gives row 0,
    // 35 gives row 1, and 60 gives row 2, which is numberOfRows().
    int row = std::max(0, static_cast<int>(it - m_rowOffsets.begin()) - 1);
    if (row < numberOfRows() && m_rowOffsets[row] + m_rowHeights[row] <= distance)
        ++row;
    return row;
}
