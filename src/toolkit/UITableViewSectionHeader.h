#pragma once

#include "toolkit/UIView.h"

// The header above a section's rows. A pinned header stays at the top of the viewport while its
// section scrolls under it, and leaves with the section's last row.
class UITableViewSectionHeader : public UIView {
public:
    explicit UITableViewSectionHeader(const QRectF &frame = {}) : UIView(frame) {}

    bool pinsToViewport() const { return m_pinsToViewport; }
    void setPinsToViewport(bool pins) { m_pinsToViewport = pins; }

private:
    bool m_pinsToViewport = true;
};
