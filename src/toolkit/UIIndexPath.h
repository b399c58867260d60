#pragma once

#include <compare>

// A (section, row) pair. A plain value: copying and comparing cost nothing and nothing is
// allocated, so no shared instances are needed for the common rows.
class UIIndexPath {
public:
    constexpr UIIndexPath() = default;
    static constexpr UIIndexPath indexPathForRow(int row, int section) {
        UIIndexPath path;
        path.m_section = section;
        path.m_row = row;
        return path;
    }

    constexpr int section() const { return m_section; }
    constexpr int row() const { return m_row; }
    // Orders by section, then row.
    constexpr auto operator<=>(const UIIndexPath &) const = default;

private:
    int m_section = 0;
    int m_row = 0;
};
