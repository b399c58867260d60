/*
 * Evaluates a cubic Bézier easing curve that runs from (0,0) to (1,1). For a given progress it
 * solves the x polynomial for the curve parameter t, then returns the y polynomial at that t. The
 * constructor chooses the two control points from the curve value.
 */
#include "toolkit/UITimingFunction.h"

#include <algorithm>
#include <cmath>

namespace {
// One coordinate of the Bézier with its end points fixed at 0 and 1, so only the two control
// values appear.
double bezier(double t, double p1, double p2) {
    const double u = 1.0 - t;
    return 3.0 * u * u * t * p1 + 3.0 * u * t * t * p2 + t * t * t;
}

double bezierSlope(double t, double p1, double p2) {
    const double u = 1.0 - t;
    return 3.0 * u * u * p1 + 6.0 * u * t * (p2 - p1) + 3.0 * t * t * (1.0 - p2);
}
}  // namespace

UITimingFunction::UITimingFunction(UIViewAnimationCurve curve) {
    switch (curve) {
        case UIViewAnimationCurve::EaseInOut:
            m_x1 = 0.42, m_y1 = 0.0, m_x2 = 0.58, m_y2 = 1.0;
            break;
        case UIViewAnimationCurve::EaseIn:
            m_x1 = 0.42, m_y1 = 0.0, m_x2 = 1.0, m_y2 = 1.0;
            break;
        case UIViewAnimationCurve::EaseOut:
            m_x1 = 0.0, m_y1 = 0.0, m_x2 = 0.58, m_y2 = 1.0;
            break;
        case UIViewAnimationCurve::Linear:
        default:
            m_x1 = 0.0, m_y1 = 0.0, m_x2 = 1.0, m_y2 = 1.0;
            break;
    }
}

double UITimingFunction::valueAt(double progress) const {
    const double x = std::clamp(progress, 0.0, 1.0);
    // When both control points lie on the diagonal, the curve is y = x and needs no solving;
    // Linear is such a case.
    if (m_x1 == m_y1 && m_x2 == m_y2)
        return x;
    // Newton's method converges in a few steps away from flat spots; bisection covers those.
    double t = x;
    for (int i = 0; i < 8; ++i) {
        const double error = bezier(t, m_x1, m_x2) - x;
        if (std::fabs(error) < 1e-9)
            return bezier(t, m_y1, m_y2);
        const double slope = bezierSlope(t, m_x1, m_x2);
        // A near-flat slope would throw t far away, so the code switches to bisection instead.
        if (std::fabs(slope) < 1e-6)
            break;
        t -= error / slope;
        if (t < 0.0 || t > 1.0)
            break;
    }
    // Bisection restarts from x and narrows [low, high] until it is under 1e-12 wide or 60
    // halvings have run.
    double low = 0.0, high = 1.0;
    t = x;
    for (int i = 0; i < 60 && high - low > 1e-12; ++i) {
        if (bezier(t, m_x1, m_x2) < x)
            low = t;
        else
            high = t;
        t = (low + high) / 2.0;
    }
    return bezier(t, m_y1, m_y2);
}
