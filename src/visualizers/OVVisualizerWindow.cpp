/*
 * Hosts an OVVisualizer in a borderless window. An event filter can make the window's visibility
 * follow another widget, and placeUnder() sets its geometry.
 */
#include "visualizers/OVVisualizerWindow.h"

#include <QEvent>
#include <QVBoxLayout>

#include "visualizers/OVVisualizer.h"

namespace visualizers {

OVVisualizerWindow::OVVisualizerWindow(engine::MeterTap &tap, std::unique_ptr<UIFrameClock> clock)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus),
      visualizer_(new OVVisualizer(tap, std::move(clock), this)) {
    setWindowTitle(QStringLiteral("Orvella Meter"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(visualizer_);
}

OVVisualizerWindow::~OVVisualizerWindow() {
    // The filter is removed so that the panel no longer calls into this window once it is
    // destroyed.
    if (panel_) {
        panel_->removeEventFilter(this);
    }
}

void OVVisualizerWindow::followVisibilityOf(QWidget *panel) {
    // The filter moves from any previous panel to the new one; a null panel stops following.
    // Visibility is matched at once, because no Show or Hide event arrives until the panel changes
    // state.
    if (panel_) {
        panel_->removeEventFilter(this);
    }
    panel_ = panel;
    if (panel_) {
        panel_->installEventFilter(this);
        setVisible(panel_->isVisible());
    }
}

bool OVVisualizerWindow::eventFilter(QObject *watched, QEvent *event) {
    if (watched == panel_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        setVisible(event->type() == QEvent::Show);
    }
    // Returning false lets the panel handle its own event as usual.
    return false;
}

void OVVisualizerWindow::placeUnder(const QRect &panelFrame) {
    // QRect::bottom() is the last row inside the rectangle, so adding 1 gives the first row below
    // it. A panel at y 100 that is 40 high (bottom 139) puts the window at y 142.
    setGeometry(panelFrame.left(), panelFrame.bottom() + 1 + kGapBelowPanel, panelFrame.width(),
                panelFrame.height());
}

}  // namespace visualizers
