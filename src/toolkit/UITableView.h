#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/UIIndexPath.h"
#include "toolkit/UIScrollView.h"
#include "toolkit/UITableViewCell.h"
#include "toolkit/UITableViewSection.h"
#include "toolkit/UITableViewSectionHeader.h"

class UITableViewDataSource;
class UITableViewDelegate;

// A sectioned list that keeps cells only for the rows in sight, reusing the cells that leave.
// Rows run from the top of the content down. Main thread only.
class UITableView : public UIScrollView {
public:
    // Where selecting or scrolling puts a row.
    enum ScrollPosition { ScrollPositionNone = 0, ScrollPositionTop = 1 };

    UITableView(const QRectF &frame, int style);

    int style() const { return m_style; }

    // Neither is owned; each must outlive the table or be unset.
    void setDataSource(UITableViewDataSource *dataSource) { m_dataSource = dataSource; }
    void setTableDelegate(UITableViewDelegate *delegate) { m_tableDelegate = delegate; }

    void reloadData();
    int numberOfSections() const { return static_cast<int>(m_sections.size()); }
    int numberOfRowsInSection(int section) const;
    QRectF rectForRowAtIndexPath(UIIndexPath indexPath) const;
    QRectF rectForSection(int section) const;
    QRectF rectForHeaderOfSection(int section) const;
    // The cell shown for the row; null when the row is out of sight.
    UITableViewCell *cellForRowAtIndexPath(UIIndexPath indexPath) const;
    std::vector<UITableViewCell *> visibleCells() const;
    std::optional<UIIndexPath> indexPathForCell(const UITableViewCell *cell) const;
    std::optional<UIIndexPath> indexPathForRowAtPoint(const QPointF &point) const;
    std::vector<UIIndexPath> indexPathsForRowsInRect(const QRectF &rect) const;

    // The cell most recently put into the pool under `identifier`, prepared for reuse; or null.
    std::unique_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(
        const std::string &identifier);
    // A pooled cell of the class, or a new one (style 0) on which `initialize` runs.
    template <typename Cell>
    std::unique_ptr<Cell> reusableCellOfClass(const std::string &identifier,
                                              const std::function<void(Cell &)> &initialize = {}) {
        auto &pool = m_reusePool[identifier];
        if (!pool.empty() && dynamic_cast<Cell *>(pool.back().get())) {
            std::unique_ptr<UITableViewCell> cell = dequeueReusableCellWithIdentifier(identifier);
            return std::unique_ptr<Cell>(static_cast<Cell *>(cell.release()));
        }
        auto cell = std::make_unique<Cell>(0, identifier);
        if (initialize)
            initialize(*cell);
        return cell;
    }

    std::optional<UIIndexPath> indexPathForSelectedRow() const { return m_selected; }
    // `scrollPosition`: 0 leaves the scroll, 1 brings the row to the top, any other value scrolls
    // the least that shows it.
    void selectRowAtIndexPath(UIIndexPath indexPath, bool animated, int scrollPosition);
    void deselectRowAtIndexPath(UIIndexPath indexPath, bool animated);
    void scrollToRowAtIndexPath(UIIndexPath indexPath, int scrollPosition, bool animated);
    bool animateSelectionChanges() const { return m_animateSelectionChanges; }
    void setAnimateSelectionChanges(bool animate) { m_animateSelectionChanges = animate; }
    // Whether a reload keeps the distance from the top of the content rather than the offset.
    bool maintainContentOffsetAfterReload() const { return m_maintainContentOffsetAfterReload; }
    void setMaintainContentOffsetAfterReload(bool maintain) {
        m_maintainContentOffsetAfterReload = maintain;
    }

    bool performKeyAction(const UIEvent &event) override;
    void mouseDown(const UIEvent &event) override;
    void layoutSubviews() override;

protected:
    void visibleRectDidChange() override;

private:
    void rebuildGeometry();
    void layoutVisibleCells();
    void enqueue(UITableViewCell *cell);
    void removeHeaders();
    void layoutHeaders();
    std::optional<UIIndexPath> neighbour(UIIndexPath from, int direction) const;
    double contentTop() const { return contentSize().height(); }

    int m_style;
    UITableViewDataSource *m_dataSource = nullptr;
    UITableViewDelegate *m_tableDelegate = nullptr;
    std::vector<UITableViewSection> m_sections;
    bool m_hasGeometry = false;
    bool m_laidOut = false;
    QSizeF m_geometrySize;
    std::map<UIIndexPath, UITableViewCell *> m_visibleCells;  // subviews
    std::vector<UITableViewSectionHeader *> m_headers;        // subviews, null where none
    std::map<std::string, std::vector<std::unique_ptr<UITableViewCell>>> m_reusePool;
    std::optional<UIIndexPath> m_selected;
    bool m_animateSelectionChanges = true;
    bool m_maintainContentOffsetAfterReload = false;
    bool m_layingOutCells = false;
};
