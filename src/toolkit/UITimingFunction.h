#pragma once

// Animation curves, numbered as the animation API numbers them.
enum class UIViewAnimationCurve { EaseInOut = 0, EaseIn = 1, EaseOut = 2, Linear = 3 };

// Maps linear progress 0..1 to eased progress along the curve's cubic Bézier.
class UITimingFunction {
public:
    explicit UITimingFunction(UIViewAnimationCurve curve);

    double valueAt(double progress) const;

private:
    double m_x1, m_y1, m_x2, m_y2;
};
