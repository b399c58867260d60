#pragma once

class QPainter;
class UILayer;

// Paints a layer tree's presentation values with QPainter. The painter's coordinates must be the
// root layer's superlayer's: points with the origin at the bottom left, y growing upwards.
// Opacity multiplies down the tree rather than compositing each subtree as a group.
class UILayerRenderer {
public:
    static void render(QPainter &painter, const UILayer &layer, double parentOpacity = 1.0);
};
