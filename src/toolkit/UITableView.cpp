/*
 * Shows a sectioned list in a scroll view, keeping cells only for the rows within the bounds.
 * rebuildGeometry asks the data source for headers and row counts and the table delegate for row
 * heights. It stores them as sections measured downward from the content top, then sets the
 * content size and offset. layoutVisibleCells then takes cells from the data source for the rows
 * that meet the bounds and puts the rest into a reuse pool keyed by identifier. Row rects turn a
 * distance d below the content top into the toolkit's bottom-up y, so a row of height h sits at
 * contentSize().height() − d − h. Selection is one optional index path that cells read when shown;
 * keys and clicks move it after asking the delegate.
 */
#include "toolkit/UITableView.h"

#include <algorithm>
#include <cmath>

#include "toolkit/UINSView.h"
#include "toolkit/UITableViewDataSource.h"
#include "toolkit/UITableViewDelegate.h"

namespace {
constexpr double kHeaderZPosition = 1.0;
}

UITableView::UITableView(const QRectF &frame, int style) : UIScrollView(frame), m_style(style) {}

// Sections out of range report zero rows, so the other lookups use this as their range check for
// both the section and the row.
int UITableView::numberOfRowsInSection(int section) const {
    if (section < 0 || section >= numberOfSections())
        return 0;
    return m_sections[section].numberOfRows();
}

void UITableView::reloadData() {
    if (m_tableDelegate)
        m_tableDelegate->tableViewWillReloadData(*this);
    // Every shown cell returns to the pool before the sections are cleared, so no cell keeps an
    // index path into the old data.
    for (const auto &[path, cell] : m_visibleCells)
        enqueue(cell);
    m_visibleCells.clear();
    removeHeaders();
    m_sections.clear();
    m_hasGeometry = false;
    UIViewAnimation::setAnimationsEnabled(false, [&] {
        rebuildGeometry();
        // A selection whose row is gone is dropped; a vanished section has zero rows, so any row
        // from 0 up fails the test as well.
        if (m_selected && m_selected->row() >= numberOfRowsInSection(m_selected->section()))
            m_selected.reset();
        layoutVisibleCells();
    });
    if (m_tableDelegate)
        m_tableDelegate->tableViewDidReloadData(*this);
}

// removeFromSuperview hands back the view's owner, which is dropped here, so each header is
// destroyed; null entries stand for sections without one.
void UITableView::removeHeaders() {
    for (UITableViewSectionHeader *header : m_headers)
        if (header)
            header->removeFromSuperview();
    m_headers.clear();
}

// Section tops accumulate, each section starting where the previous one ended, so `top` ends as
// the content height: sections 100 and 50 high start at 0 and 100, and the content is 150.
void UITableView::rebuildGeometry() {
    m_sections.clear();
    removeHeaders();
    const int sections = m_dataSource ? m_dataSource->numberOfSectionsInTableView(*this) : 0;
    double top = 0.0;
    for (int section = 0; section < sections; ++section) {
        std::unique_ptr<UITableViewSectionHeader> header =
            m_dataSource->headerViewForSection(*this, section);
        // A section without a header reserves no height for it; header heights are rounded to
        // whole points.
        const double headerHeight = header ? std::round(header->frame().height()) : 0.0;
        // Above the cells, below the knobs.
        if (header)
            header->layer().setZPosition(kHeaderZPosition);
        // addSubview takes ownership and returns the raw pointer; a null entry keeps m_headers
        // indexed by section.
        m_headers.push_back(header ? addSubview(std::move(header)) : nullptr);
        const int rows = m_dataSource->numberOfRowsInSection(*this, section);
        std::vector<double> heights;
        // A negative row count is clamped only for the reserve; the loop below then adds no rows.
        // Without a table delegate every row is 0 high.
        heights.reserve(static_cast<std::size_t>(std::max(rows, 0)));
        for (int row = 0; row < rows; ++row)
            heights.push_back(m_tableDelegate
                                  ? m_tableDelegate->heightForRowAtIndexPath(
                                        *this, UIIndexPath::indexPathForRow(row, section))
                                  : 0.0);
        m_sections.emplace_back(top, headerHeight, std::move(heights));
        top += m_sections.back().height();
    }
    m_hasGeometry = true;
    m_geometrySize = bounds().size();

    // Cells are placed once the offset has settled, by the caller.
    const bool layingOut = std::exchange(m_layingOutCells, true);
    const double oldHeight = contentSize().height();
    const QPointF oldOffset = contentOffset();
    setContentSize(QSizeF(bounds().width(), top));
    // The first rebuild scrolls to the top. With maintain set, the offset shifts by the height
    // change: view 200, old height 500 at −300 (the top), new height 600 gives −300 + 500 − 600 =
    // −400, again the top. Otherwise the same raw offset is asked for.
    if (!std::exchange(m_laidOut, true))
        scrollToTopAnimated(false);
    else if (m_maintainContentOffsetAfterReload)
        setContentOffset(QPointF(oldOffset.x(), oldOffset.y() + oldHeight - top));
    else
        setContentOffset(oldOffset);
    m_layingOutCells = layingOut;
}

void UITableView::layoutSubviews() {
    UIScrollView::layoutSubviews();
    // Row rects span the bounds width and the content width comes from it, so geometry is rebuilt
    // whenever none exists or the bounds size changed.
    if (!m_hasGeometry || bounds().size() != m_geometrySize)
        UIViewAnimation::setAnimationsEnabled(false, [&] { rebuildGeometry(); });
    layoutVisibleCells();
}

void UITableView::visibleRectDidChange() {
    layoutVisibleCells();
}

void UITableView::layoutVisibleCells() {
    // Also stops re-entry while rebuildGeometry moves the offset or while this pass places cells.
    if (!m_hasGeometry || !m_dataSource || m_layingOutCells)
        return;
    m_layingOutCells = true;
    // binary_search below needs `needed` sorted; indexPathsForRowsInRect appends paths section by
    // section, rows in order.
    const std::vector<UIIndexPath> needed = indexPathsForRowsInRect(bounds());
    // Cells whose rows left the bounds go to the pool; erase returns the next iterator so the walk
    // goes on.
    for (auto it = m_visibleCells.begin(); it != m_visibleCells.end();) {
        if (std::binary_search(needed.begin(), needed.end(), it->first)) {
            ++it;
            continue;
        }
        enqueue(it->second);
        it = m_visibleCells.erase(it);
    }
    UIViewAnimation::setAnimationsEnabled(false, [&] {
        for (const UIIndexPath &path : needed) {
            if (auto found = m_visibleCells.find(path); found != m_visibleCells.end()) {
                // Kept cells only get a new frame, since a rebuild may have moved their rows.
                found->second->setFrame(rectForRowAtIndexPath(path));
                continue;
            }
            std::unique_ptr<UITableViewCell> cell =
                m_dataSource->cellForRowAtIndexPath(*this, path);
            // A null cell leaves the row empty; the row stays needed, so the next pass asks again.
            if (!cell)
                continue;
            cell->setTableView(this, path);
            cell->setFrame(rectForRowAtIndexPath(path));
            // Selection is read from m_selected, so a row selected while out of sight shows
            // selected once its cell appears.
            cell->setSelected(m_selected == path, false);
            cell->prepareForDisplay();
            // The raw pointer is recorded before ownership moves into the view tree.
            m_visibleCells[path] = cell.get();
            // Below the scroll knobs and headers.
            insertSubview(std::move(cell), 0);
        }
        layoutHeaders();
    });
    m_layingOutCells = false;
}

void UITableView::layoutHeaders() {
    // With bottom-up y, bounds().bottom() is the viewport's top edge. A pinned header whose upper
    // edge passes it is held there, but never below its section's lower edge, so the next section
    // pushes it out. Example: viewport 0–200, a 20-high header at 210–230 in a section spanning
    // 150–250 moves to 180–200; in a section spanning 190–250 it stops at 190–210.
    const double viewportTop = bounds().bottom();
    for (int section = 0; section < static_cast<int>(m_headers.size()); ++section) {
        UITableViewSectionHeader *header = m_headers[section];
        if (!header)
            continue;
        QRectF frame = rectForHeaderOfSection(section);
        if (header->pinsToViewport() && frame.bottom() > viewportTop) {
            const double sectionBottom = rectForSection(section).top();
            frame.moveTop(std::max(sectionBottom, viewportTop - frame.height()));
        }
        header->setFrame(frame);
    }
}

// The cell is detached from the table in both cases; without an identifier its owner dies on
// return. Callers remove the m_visibleCells entry themselves.
void UITableView::enqueue(UITableViewCell *cell) {
    std::unique_ptr<UIView> owned = cell->removeFromSuperview();
    cell->setTableView(nullptr, {});
    // Cells without an identifier cannot be asked for again, so they go.
    if (cell->reuseIdentifier().empty())
        return;
    m_reusePool[cell->reuseIdentifier()].emplace_back(
        static_cast<UITableViewCell *>(owned.release()));
}

// Each identifier's pool is last in, first out, and the caller takes ownership of the cell handed
// out.
std::unique_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(
    const std::string &identifier) {
    auto found = m_reusePool.find(identifier);
    if (found == m_reusePool.end() || found->second.empty())
        return nullptr;
    std::unique_ptr<UITableViewCell> cell = std::move(found->second.back());
    found->second.pop_back();
    cell->prepareForReuse();
    return cell;
}

// An invalid path gives an empty rect, which scrollToRowAtIndexPath reads as nothing to scroll to.
// Example: content height 100, section top 0, row offset 20, height 10 give y 70, spanning 70–80.
QRectF UITableView::rectForRowAtIndexPath(UIIndexPath indexPath) const {
    if (indexPath.row() < 0 || indexPath.row() >= numberOfRowsInSection(indexPath.section()))
        return {};
    const UITableViewSection &section = m_sections[indexPath.section()];
    const double height = section.rowHeight(indexPath.row());
    const double distance = section.top() + section.rowOffset(indexPath.row());
    return QRectF(0.0, contentTop() - distance - height, bounds().width(), height);
}

QRectF UITableView::rectForSection(int section) const {
    if (section < 0 || section >= numberOfSections())
        return {};
    const UITableViewSection &s = m_sections[section];
    return QRectF(0.0, contentTop() - s.top() - s.height(), bounds().width(), s.height());
}

// The header fills the first headerHeight below its section's top.
QRectF UITableView::rectForHeaderOfSection(int section) const {
    if (section < 0 || section >= numberOfSections())
        return {};
    const UITableViewSection &s = m_sections[section];
    return QRectF(0.0, contentTop() - s.top() - s.headerHeight(), bounds().width(),
                  s.headerHeight());
}

UITableViewCell *UITableView::cellForRowAtIndexPath(UIIndexPath indexPath) const {
    auto found = m_visibleCells.find(indexPath);
    return found == m_visibleCells.end() ? nullptr : found->second;
}

std::vector<UITableViewCell *> UITableView::visibleCells() const {
    std::vector<UITableViewCell *> cells;
    for (const auto &[path, cell] : m_visibleCells)
        cells.push_back(cell);
    return cells;
}

// A linear scan over the shown cells only; a pooled or unknown cell gives nullopt.
std::optional<UIIndexPath> UITableView::indexPathForCell(const UITableViewCell *cell) const {
    for (const auto &[path, shown] : m_visibleCells)
        if (shown == cell)
            return path;
    return std::nullopt;
}

// `distance` is how far the point lies below the content top. Within the section found, the row
// rowAtOffset picks must exist and start at or above the point, else nullopt; points outside every
// section also give nullopt.
std::optional<UIIndexPath> UITableView::indexPathForRowAtPoint(const QPointF &point) const {
    const double distance = contentTop() - point.y();
    for (int index = 0; index < numberOfSections(); ++index) {
        const UITableViewSection &section = m_sections[index];
        if (distance < section.top() || distance >= section.top() + section.height())
            continue;
        const double within = distance - section.top();
        const int row = section.rowAtOffset(within);
        if (row < section.numberOfRows() && within >= section.rowOffset(row))
            return UIIndexPath::indexPathForRow(row, index);
        return std::nullopt;
    }
    return std::nullopt;
}

// `from` and `to` are the distances below the content top of the rect's upper and lower edges.
// Rows run from the one at `from`, clamped to the section start, until one starts at or past `to`,
// so a row that only touches the lower edge is left out.
std::vector<UIIndexPath> UITableView::indexPathsForRowsInRect(const QRectF &rect) const {
    std::vector<UIIndexPath> paths;
    const double from = contentTop() - rect.bottom(), to = contentTop() - rect.top();
    for (int index = 0; index < numberOfSections(); ++index) {
        const UITableViewSection &section = m_sections[index];
        if (section.top() + section.height() <= from || section.top() >= to)
            continue;
        for (int row = section.rowAtOffset(std::max(0.0, from - section.top()));
             row < section.numberOfRows() && section.top() + section.rowOffset(row) < to; ++row)
            paths.push_back(UIIndexPath::indexPathForRow(row, index));
    }
    return paths;
}

// Reselecting only scrolls, with no delegate calls. Focus is judged before deselecting; m_selected
// is cleared before the old cell and delegate hear, so they see no selection. An off-screen target
// has no cell, so focus stays put.
void UITableView::selectRowAtIndexPath(UIIndexPath indexPath, bool animated, int scrollPosition) {
    if (m_selected == indexPath) {
        scrollToRowAtIndexPath(indexPath, scrollPosition, animated);
        return;
    }
    const UIView *firstResponder = nsView() ? nsView()->firstResponder() : nullptr;
    UITableViewCell *oldCell = m_selected ? cellForRowAtIndexPath(*m_selected) : nullptr;
    const bool takeFocus =
        firstResponder && (firstResponder == this || (oldCell && firstResponder == oldCell));
    if (m_selected) {
        const UIIndexPath old = *m_selected;
        m_selected.reset();
        if (oldCell) {
            oldCell->setSelected(false, animated);
            oldCell->redraw();
        }
        if (m_tableDelegate)
            m_tableDelegate->didDeselectRowAtIndexPath(*this, old);
    }
    m_selected = indexPath;
    UITableViewCell *cell = cellForRowAtIndexPath(indexPath);
    if (cell) {
        cell->setSelected(true, animated);
        cell->redraw();
    }
    if (m_tableDelegate)
        m_tableDelegate->didSelectRowAtIndexPath(*this, indexPath);
    if (takeFocus && cell)
        cell->makeFirstResponder();
    scrollToRowAtIndexPath(indexPath, scrollPosition, animated);
}

void UITableView::deselectRowAtIndexPath(UIIndexPath indexPath, bool animated) {
    if (m_selected != indexPath)
        return;
    m_selected.reset();
    if (UITableViewCell *cell = cellForRowAtIndexPath(indexPath)) {
        cell->setSelected(false, animated);
        cell->redraw();
    }
    if (m_tableDelegate)
        m_tableDelegate->didDeselectRowAtIndexPath(*this, indexPath);
}

// Top puts the row's upper edge a header height below the viewport top. Example: view 200, content
// 1000, a row 40 below the top (rect.bottom() 960), 20-point header: 200 − 960 − 20 = −780, 20
// past the top offset −800.
void UITableView::scrollToRowAtIndexPath(UIIndexPath indexPath, int scrollPosition, bool animated) {
    const QRectF rect = rectForRowAtIndexPath(indexPath);
    if (rect.isNull() || scrollPosition == ScrollPositionNone)
        return;
    if (scrollPosition == ScrollPositionTop)
        setContentOffset(
            QPointF(contentOffset().x(), bounds().height() - rect.bottom() -
                                             m_sections[indexPath.section()].headerHeight()),
            animated);
    else
        scrollRectToVisible(rect, animated);
}

// Crossing a section boundary enters at the first row going down or the last going up; empty
// sections fail the row test and are passed over.
std::optional<UIIndexPath> UITableView::neighbour(UIIndexPath from, int direction) const {
    int section = from.section();
    int row = from.row() + direction;
    while (section >= 0 && section < numberOfSections()) {
        if (row >= 0 && row < numberOfRowsInSection(section))
            return UIIndexPath::indexPathForRow(row, section);
        section += direction;
        row = direction > 0 ? 0 : numberOfRowsInSection(section) - 1;
    }
    return std::nullopt;
}

bool UITableView::performKeyAction(const UIEvent &event) {
    if (event.key != Qt::Key_Down && event.key != Qt::Key_Up)
        return UIScrollView::performKeyAction(event);
    const bool down = event.key == Qt::Key_Down;
    std::optional<UIIndexPath> target;
    // With no selection, or a selected row out of sight on a fresh press, the first shown row is
    // taken going down and the last going up; with none shown the key is still consumed.
    if (!m_selected || (!cellForRowAtIndexPath(*m_selected) && !event.isARepeat)) {
        const std::vector<UIIndexPath> shown = indexPathsForRowsInRect(visibleRect());
        if (!shown.empty())
            target = down ? shown.front() : shown.back();
    } else {
        // At either end the selection stays where it is.
        target = neighbour(*m_selected, down ? 1 : -1).value_or(*m_selected);
    }
    if (!target)
        return true;
    // A delegate veto leaves the selection but still consumes the key.
    if (m_tableDelegate && !m_tableDelegate->shouldSelectRowAtIndexPath(*this, *target, event))
        return true;
    // Any position other than none and top scrolls just enough to show the row.
    constexpr int kScrollToVisible = 4;
    selectRowAtIndexPath(*target, m_animateSelectionChanges, kScrollToVisible);
    return true;
}

void UITableView::mouseDown(const UIEvent &event) {
    const std::optional<UIIndexPath> path = indexPathForRowAtPoint(event.locationInView(this));
    if (!path)
        return;
    // Without a delegate every row click selects, without scrolling; a delegate veto skips the
    // selection but the click is still reported.
    if (!m_tableDelegate || m_tableDelegate->shouldSelectRowAtIndexPath(*this, *path, event))
        selectRowAtIndexPath(*path, m_animateSelectionChanges, ScrollPositionNone);
    if (m_tableDelegate)
        m_tableDelegate->didClickRowAtIndexPath(*this, *path, event);
}
