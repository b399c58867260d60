/*
 * Creates the floating lyrics window, fills it edge to edge with an OVLyricsVisualizer, and keeps
 * it placed. place() runs whenever any watched screen's available geometry changes, and whenever a
 * screen is added or removed or the primary screen changes. It computes the geometry from the work
 * area of the window's screen.
 */
#include "visualizers/OVLyricsVisualizerWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "visualizers/OVLyricsVisualizer.h"

namespace visualizers {

OVLyricsVisualizerWindow::OVLyricsVisualizerWindow(engine::PlaybackHost &host, DoubanClient &client,
                                                   lyrics::LyricsFetcher &fetcher)
    // On X11 a tool window with the above state: over other windows, out of the taskbar.
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus),
      visualizer_(nullptr) {
    setWindowTitle(QStringLiteral("Orvella Lyrics"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // This is only an initial size; place() sets the final geometry.
    resize(kWidth, kHeight);
    visualizer_ = new OVLyricsVisualizer(host, client, fetcher, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(visualizer_);

    // Screens present now are watched here; later ones are watched in the screenAdded handler.
    for (QScreen *screen : QGuiApplication::screens()) {
        watchScreen(screen);
    }
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen *screen) {
        watchScreen(screen);
        place();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, [this] { place(); });
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this] { place(); });
    place();
}

OVLyricsVisualizerWindow::~OVLyricsVisualizerWindow() = default;

void OVLyricsVisualizerWindow::watchScreen(QScreen *screen) {
    connect(screen, &QScreen::availableGeometryChanged, this, [this] { place(); });
}

// Example: a work area at (0, 0) of 1920 by 1040 gives x 460, y 1040 - 20 - 60 = 960 and width
// 1000. An 800-wide area gives width 800 at x 0.
void OVLyricsVisualizerWindow::place() {
    const QScreen *screen = this->screen();
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    // With no screen at all, the geometry is left unchanged.
    if (!screen) {
        return;
    }
    const QRect area = screen->availableGeometry();
    // Only the width shrinks to fit; the height stays kHeight.
    const int width = std::min(kWidth, area.width());
    setGeometry(area.x() + int(std::lround((area.width() - width) * 0.5)),
                area.y() + area.height() - kGapAboveWorkAreaBottom - kHeight, width, kHeight);
}

}  // namespace visualizers
