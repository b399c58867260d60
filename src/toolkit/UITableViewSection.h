#pragma once

#include <vector>

// The row geometry of one section, measured downwards from the section's top in points.
class UITableViewSection {
public:
    UITableViewSection(double top, double headerHeight, std::vector<double> rowHeights);

    double top() const { return m_top; }
    double headerHeight() const { return m_headerHeight; }
    double height() const { return m_height; }
    int numberOfRows() const { return static_cast<int>(m_rowHeights.size()); }
    double rowHeight(int row) const { return m_rowHeights[row]; }
    // Distance from the section's top to the row's top.
    double rowOffset(int row) const { return m_rowOffsets[row]; }
    // The first row whose bottom lies below `distance` from the section's top; numberOfRows()
    // when none.
    int rowAtOffset(double distance) const;

private:
    double m_top;
    double m_headerHeight;
    std::vector<double> m_rowHeights;
    std::vector<double> m_rowOffsets;
    double m_height;
};
