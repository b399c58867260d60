#pragma once

#include <QRectF>

// The surface a root layer is shown on (the window's view).
class UILayerHost {
public:
    // `rect` in the host's coordinates (points, origin at the bottom left) must be composited
    // again.
    virtual void layerTreeNeedsComposite(const QRectF &rect) = 0;
    // Some layer needs display or some view needs layout before the next composite.
    virtual void layerTreeNeedsCommit() = 0;

protected:
    ~UILayerHost() = default;
};
