#pragma once

#include <memory>

#include "toolkit/UIIndexPath.h"

class UITableView;
class UITableViewCell;
class UITableViewSectionHeader;

// What a table view asks for its content.
class UITableViewDataSource {
public:
    virtual int numberOfSectionsInTableView(UITableView &) { return 1; }
    virtual int numberOfRowsInSection(UITableView &tableView, int section) = 0;
    // A cell for the row, typically from the table's dequeueReusableCellWithIdentifier.
    virtual std::unique_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView &tableView,
                                                                   UIIndexPath indexPath) = 0;
    // The section's header, if it has one; its height is the header's.
    virtual std::unique_ptr<UITableViewSectionHeader> headerViewForSection(UITableView &, int) {
        return nullptr;
    }

protected:
    ~UITableViewDataSource() = default;
};
