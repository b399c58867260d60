/*
 * Exercises UITableView's cell reuse, selection, keyboard handling, offsets across reloads and
 * section headers. The fixture serves as data source and delegate for the table it holds: rows
 * gives the row count of each section, every row is 20 points tall, cells come from the table's
 * reuse pool as CountingCell so tests can count reuses, and selection callbacks append "select
 * s.r" or "deselect s.r" to log. Y runs up from the bottom, so in a 100-row table row 0 sits at y
 * 1980 and the top of the content is offset −1900.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ManualFrameClock.h"
#include "toolkit/UIAnimationDriver.h"
#include "toolkit/UITableView.h"
#include "toolkit/UITableViewDataSource.h"
#include "toolkit/UITableViewDelegate.h"

namespace {
// Counts prepareForReuse calls so tests can tell a recycled cell from a new one.
struct CountingCell final : UITableViewCell {
    using UITableViewCell::UITableViewCell;
    int reuses = 0;
    void prepareForReuse() override { ++reuses; }
};

// Rows 20 points tall in a 100 × 100 table: five rows in sight.
class UITableViewTest : public ::testing::Test,
                        public UITableViewDataSource,
                        public UITableViewDelegate {
protected:
    void SetUp() override {
        auto clock = std::make_unique<ManualFrameClock>();
        m_clock = clock.get();
        UIAnimationDriver::shared().setClock(std::move(clock));
        table.setDataSource(this);
        table.setTableDelegate(this);
    }
    void TearDown() override {
        for (int frame = 0; frame < 10000 && m_clock->isRunning(); ++frame)
            m_clock->advance(1.0 / 60.0);
    }

    int numberOfSectionsInTableView(UITableView &) override {
        // One section per entry of rows; each entry is that section's row count.
        return static_cast<int>(rows.size());
    }
    int numberOfRowsInSection(UITableView &, int section) override { return rows[section]; }
    std::unique_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView &tableView,
                                                           UIIndexPath) override {
        // All rows share one identifier, so a cell that scrolled out is handed to the next row
        // that needs one.
        return tableView.reusableCellOfClass<CountingCell>("row");
    }
    std::unique_ptr<UITableViewSectionHeader> headerViewForSection(UITableView &,
                                                                   int section) override {
        if (!withHeaders)
            return nullptr;
        // The 10.4-point height comes back from the table rounded to 10.
        auto header = std::make_unique<UITableViewSectionHeader>(QRectF(0, 0, 100, 10.4));
        headers.resize(section + 1);
        // The table owns the header; the vector keeps handles by section so tests can read frames.
        headers[section] = header.get();
        return header;
    }
    double heightForRowAtIndexPath(UITableView &, UIIndexPath) override { return 20; }
    void didSelectRowAtIndexPath(UITableView &, UIIndexPath path) override {
        log.push_back("select " + name(path));
    }
    void didDeselectRowAtIndexPath(UITableView &, UIIndexPath path) override {
        log.push_back("deselect " + name(path));
    }
    bool shouldSelectRowAtIndexPath(UITableView &, UIIndexPath path, const UIEvent &) override {
        // refused starts at section −1, row −1, which no table has, so every row is selectable
        // until a test sets it.
        return path != refused;
    }

    static std::string name(UIIndexPath path) {
        return std::to_string(path.section()) + "." + std::to_string(path.row());
    }
    // Takes section first, unlike indexPathForRow.
    static UIIndexPath at(int section, int row) {
        return UIIndexPath::indexPathForRow(row, section);
    }
    CountingCell *cell(int section, int row) {
        // Null for a row with no cell, which is any row out of sight.
        return static_cast<CountingCell *>(table.cellForRowAtIndexPath(at(section, row)));
    }
    void scrollDown(double points) {
        // Offsets grow towards 0 at the content's end, so positive points move down the list.
        table.setContentOffset(table.contentOffset() + QPointF(0, points));
    }
    bool key(int code, bool repeat = false) {
        UIEvent event;
        event.type = UIEvent::Type::KeyDown;
        event.key = code;
        // Marks a held key, which keeps moving from the selection even when it is out of sight.
        event.isARepeat = repeat;
        return table.keyDown(event);
    }
    void settle() {
        for (int frame = 0; frame < 10000 && table.isMoving(); ++frame)
            m_clock->advance(1.0 / 60.0);
    }

    ManualFrameClock *m_clock = nullptr;
    std::vector<int> rows{100};
    std::vector<std::string> log;
    UIIndexPath refused = at(-1, -1);
    bool withHeaders = false;
    std::vector<UITableViewSectionHeader *> headers;
    UITableView table{QRectF(0, 0, 100, 100), 0};
};

TEST_F(UITableViewTest, OnlyRowsInSightHaveCellsAndLeavingCellsAreReusedLastInFirstOut) {
    table.reloadData();
    EXPECT_EQ(table.visibleCells().size(), 5u);
    // 100 rows of 20 points make 2000; row 0 is highest in y, 1980 to 2000, and the view shows
    // rows 0 to 4.
    EXPECT_EQ(table.rectForRowAtIndexPath(at(0, 0)), QRectF(0, 1980, 100, 20));
    EXPECT_EQ(table.visibleRect(), QRectF(0, 1900, 100, 100));

    CountingCell *first = cell(0, 0);
    scrollDown(20);
    EXPECT_EQ(cell(0, 0), nullptr);
    // Row 0's cell went to the pool and came straight back for row 5.
    EXPECT_EQ(cell(0, 5), first);
    EXPECT_EQ(first->reuses, 1);
    EXPECT_EQ(first->indexPath(), at(0, 5));

    CountingCell *second = cell(0, 1), *third = cell(0, 2);
    scrollDown(40);
    // Rows 1 and 2 went into the pool in that order; row 6 takes the last one in.
    EXPECT_EQ(cell(0, 6), third);
    EXPECT_EQ(cell(0, 7), second);
    EXPECT_EQ(table.visibleCells().size(), 5u);
}

TEST_F(UITableViewTest, SelectingARowDeselectsTheOldOneFirst) {
    table.reloadData();
    table.selectRowAtIndexPath(at(0, 2), false, UITableView::ScrollPositionNone);
    table.selectRowAtIndexPath(at(0, 3), false, UITableView::ScrollPositionNone);
    // The old row's deselect is reported between the two selects.
    EXPECT_EQ(log, (std::vector<std::string>{"select 0.2", "deselect 0.2", "select 0.3"}));
    EXPECT_FALSE(cell(0, 2)->isSelected());
    EXPECT_TRUE(cell(0, 3)->isSelected());

    // A reused cell for another row does not keep the selection.
    scrollDown(80);
    // Rows 4 to 8 are now in sight, some on cells that showed rows 0 to 3, and none of them is row
    // 3.
    for (UITableViewCell *shown : table.visibleCells())
        EXPECT_EQ(shown->isSelected(), shown->indexPath() == at(0, 3)) << name(shown->indexPath());
}

TEST_F(UITableViewTest, ArrowKeysMoveTheSelectionAcrossNonEmptySectionsAndStopAtTheEnds) {
    // Section 1 is empty, so arrows step from 0.1 straight to 2.0 and back.
    rows = {2, 0, 3};
    table.reloadData();
    const std::pair<int, std::string> steps[] = {
        {Qt::Key_Down, "0.0"},  // nothing selected: the first row in sight
        {Qt::Key_Down, "0.1"}, {Qt::Key_Down, "2.0"}, {Qt::Key_Up, "0.1"},   {Qt::Key_Down, "2.0"},
        {Qt::Key_Down, "2.1"}, {Qt::Key_Down, "2.2"}, {Qt::Key_Down, "2.2"},  // the end
    };
    for (const auto &[code, expected] : steps) {
        EXPECT_TRUE(key(code));
        ASSERT_TRUE(table.indexPathForSelectedRow());
        EXPECT_EQ(name(*table.indexPathForSelectedRow()), expected);
    }
    refused = at(2, 1);
    // Up from 2.2 would reach 2.1, which the delegate refuses, so the selection stays.
    key(Qt::Key_Up);
    EXPECT_EQ(name(*table.indexPathForSelectedRow()), "2.2");
}

TEST_F(UITableViewTest, ArrowKeysStartFromTheRowsInSightWhenTheSelectionIsNot) {
    table.reloadData();
    table.selectRowAtIndexPath(at(0, 1), false, UITableView::ScrollPositionNone);
    scrollDown(400);  // rows 20..24 in sight
    // The selection 0.1 is out of sight, so Up starts from the rows in sight and lands on their
    // last, 0.24.
    key(Qt::Key_Up);
    EXPECT_EQ(name(*table.indexPathForSelectedRow()), "0.24");
    scrollDown(-400);
    // A held key keeps going from the selection even when it is out of sight.
    key(Qt::Key_Down, true);
    EXPECT_EQ(name(*table.indexPathForSelectedRow()), "0.25");
    // Waits for the scroll that brings row 25 into sight.
    settle();
    // The selected row was scrolled just into sight, at the bottom.
    EXPECT_EQ(table.visibleRect().top(), table.rectForRowAtIndexPath(at(0, 25)).top());
}

TEST_F(UITableViewTest, OtherKeysScrollThePage) {
    table.reloadData();
    EXPECT_TRUE(key(Qt::Key_PageDown));
    settle();
    // A page is 90 points, 0.9 of the view height.
    EXPECT_EQ(table.contentOffset().y(), -1900 + 90);
}

TEST_F(UITableViewTest, AReloadKeepsTheOffsetOrTheDistanceFromTheTop) {
    table.reloadData();
    EXPECT_EQ(table.contentOffset().y(), -1900);  // the first layout shows the top
    scrollDown(500);
    rows = {110};
    table.reloadData();
    // Ten more rows add 200 points above, but the offset, measured from the content's end, is
    // kept.
    EXPECT_EQ(table.contentOffset().y(), -1400);

    table.setMaintainContentOffsetAfterReload(true);
    const double fromTop = table.contentSize().height() - table.visibleRect().bottom();
    rows = {120};
    table.reloadData();
    // With the flag set, the distance from the top is kept instead.
    EXPECT_EQ(table.contentSize().height() - table.visibleRect().bottom(), fromTop);
}

TEST_F(UITableViewTest, AShortListSitsAtTheTop) {
    rows = {2};
    table.reloadData();
    // Two rows take 40 of the 100 points and sit at the top; below them is empty.
    EXPECT_EQ(table.rectForRowAtIndexPath(at(0, 0)).bottom(), table.visibleRect().bottom());
    EXPECT_EQ(table.indexPathForRowAtPoint(QPointF(50, table.visibleRect().bottom() - 25)),
              at(0, 1));
    // 45 points down is past row 1, which ends 40 points down.
    EXPECT_FALSE(table.indexPathForRowAtPoint(QPointF(50, table.visibleRect().bottom() - 45)));
}
TEST_F(UITableViewTest, SectionHeadersTakeTheirRoundedHeightAndPinToTheTopOfTheViewport) {
    withHeaders = true;
    rows = {2, 10};
    table.reloadData();
    // 10 + 2 × 20, then 10 + 10 × 20.
    EXPECT_EQ(table.contentSize().height(), 260);
    EXPECT_EQ(table.rectForHeaderOfSection(1), QRectF(0, 200, 100, 10));
    // Section 1 holds y 0 to 210; its header is its top 10 points and row 1.0 lies just below it.
    EXPECT_EQ(table.rectForRowAtIndexPath(at(1, 0)), QRectF(0, 180, 100, 20));
    EXPECT_EQ(headers[0]->frame(), QRectF(0, 250, 100, 10));

    table.setContentOffset(QPointF(0, -140));  // the top 20 points scrolled away
    // The view now shows 140 to 240, and header 0 is pinned to the viewport's top at 230 to 240.
    EXPECT_EQ(headers[0]->frame().top(), 230);
    table.setContentOffset(QPointF(0, -100));  // section 0 almost gone: its header goes with it
    // Section 0 spans 210 to 260 and is out of sight; its header stops at the section's lower
    // edge, 210, while header 1 takes the pinned place at 190 to 200.
    EXPECT_EQ(headers[0]->frame().top(), 210);
    EXPECT_EQ(headers[1]->frame(), QRectF(0, 190, 100, 10));

    // Scrolling a row to the top keeps it below its section's header.
    table.scrollToRowAtIndexPath(at(1, 2), UITableView::ScrollPositionTop, false);
    // Row 1.2 spans 140 to 160; the view's top is 170, so the 10-point header fits above it.
    EXPECT_EQ(table.visibleRect().bottom(), table.rectForRowAtIndexPath(at(1, 2)).bottom() + 10);

    headers.clear();
    table.reloadData();
    // Reloading builds the headers anew; the count checks that the two old ones were replaced
    // rather than kept.
    EXPECT_EQ(table.subviews().size(), table.visibleCells().size() + 2 + 2);
}
}  // namespace
