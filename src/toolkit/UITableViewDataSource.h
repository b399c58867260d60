#pragma once

#include <memory>

#include "toolkit/UIIndexPath.h"

class UITableView;
class UITableViewCell;
class UIView;

// What a table view asks for its content.
class UITableViewDataSource {
public:
    virtual int numberOfSectionsInTableView(UITableView &) { return 1; }
    virtual int numberOfRowsInSection(UITableView &tableView, int section) = 0;
    // A cell for the row, typically from the table's dequeueReusableCellWithIdentifier.
    virtual std::unique_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView &tableView,
                                                                   UIIndexPath indexPath) = 0;

protected:
    ~UITableViewDataSource() = default;
};
