#pragma once

#include <memory>

#include "toolkit/UILayerProperty.h"

class UIAnimation;
class UILayer;

// What a layer asks of the object it belongs to (a view).
class UILayerDelegate {
public:
    // The animation a change of `property` runs, or null to change it at once.
    virtual std::unique_ptr<UIAnimation> actionForLayer(const UILayer &layer,
                                                        UILayerProperty property) = 0;
    // Renders the layer's contents now.
    virtual void displayLayer(UILayer &layer) = 0;

protected:
    ~UILayerDelegate() = default;
};
