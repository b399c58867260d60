#pragma once

#include <string>

#include "toolkit/UIIndexPath.h"
#include "toolkit/UIView.h"

class UITableView;

// One row of a table view. Cells with a reuse identifier go back to the table's pool when they
// scroll out of sight and come back for other rows.
class UITableViewCell : public UIView {
public:
    UITableViewCell(int style, std::string reuseIdentifier)
        : m_style(style), m_reuseIdentifier(std::move(reuseIdentifier)) {}

    int style() const { return m_style; }
    const std::string &reuseIdentifier() const { return m_reuseIdentifier; }
    // Before the cell serves another row.
    virtual void prepareForReuse() {}
    // Before the cell is shown for its row.
    virtual void prepareForDisplay() {}
    UITableView *tableView() const { return m_tableView; }
    UIIndexPath indexPath() const { return m_indexPath; }
    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected, bool animated) {
        (void)animated;
        m_selected = selected;
    }
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted) { m_highlighted = highlighted; }

    // For the table view.
    void setTableView(UITableView *tableView, UIIndexPath indexPath) {
        m_tableView = tableView;
        m_indexPath = indexPath;
    }

private:
    int m_style;
    std::string m_reuseIdentifier;
    UITableView *m_tableView = nullptr;  // the table showing the cell, if any
    UIIndexPath m_indexPath;
    bool m_selected = false;
    bool m_highlighted = false;
};
