#pragma once

#include "toolkit/UIEvent.h"
#include "toolkit/UIIndexPath.h"

class UITableView;

// What a table view asks of and tells its delegate; all but the row height are optional.
class UITableViewDelegate {
public:
    virtual double heightForRowAtIndexPath(UITableView &tableView, UIIndexPath indexPath) = 0;
    virtual void didSelectRowAtIndexPath(UITableView &, UIIndexPath) {}
    virtual void didDeselectRowAtIndexPath(UITableView &, UIIndexPath) {}
    virtual bool shouldSelectRowAtIndexPath(UITableView &, UIIndexPath, const UIEvent &) {
        return true;
    }
    virtual void didClickRowAtIndexPath(UITableView &, UIIndexPath, const UIEvent &) {}
    virtual void tableViewWillReloadData(UITableView &) {}
    virtual void tableViewDidReloadData(UITableView &) {}

protected:
    ~UITableViewDelegate() = default;
};
