#include "ui/OVWindow.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/Preferences.h"
#include "toolkit/UIView.h"
#include "ui/OVImages.h"
#include "ui/OVWindowContentView.h"

namespace ui {

namespace {

// A tool window has no taskbar entry.
Qt::WindowFlags flagsFor(OVWindow::TaskbarEntry entry) {
    return Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint |
           (entry == OVWindow::TaskbarEntry::Shown ? Qt::Window : Qt::Tool);
}

// "x y width height" in global coordinates; nullopt for anything else.
std::optional<QRect> parseFrame(const std::string &text) {
    const QStringList parts =
        QString::fromStdString(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4) {
        return std::nullopt;
    }
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok) {
            return std::nullopt;
        }
    }
    return QRect(values[0], values[1], values[2], values[3]);
}

// Whether translucent windows blend with what is under them: always outside X11; on X11 only while
// a compositing manager owns the screen's selection.
bool compositorRuns() {
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) {
        return true;
    }
    xcb_connection_t *connection = x11->connection();
    static constexpr char kSelection[] = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, sizeof kSelection - 1, kSelection), nullptr);
    if (!atom) {
        return false;
    }
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE) {
        return false;
    }
    xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}

}  // namespace

OVWindow::OVWindow(TaskbarEntry entry, platform::Preferences &preferences)
    : QWidget(nullptr, flagsFor(entry)),
      preferences_(preferences),
      contentView_(new OVWindowContentView(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("Orvella"));
    setFixedSize(kWidth, kHeight);
    contentView_->setGeometry(kPanelRect);
    setFocusProxy(contentView_);
    restoreFrame();
}

OVWindow::~OVWindow() = default;

void OVWindow::setRootView(std::unique_ptr<UIView> view) {
    contentView_->setRootView(std::move(view));
}

void OVWindow::restoreFrame() {
    restoring_ = true;
    const QScreen *primary = QGuiApplication::primaryScreen();
    QPoint origin = primary ? primary->availableGeometry().center() - rect().center() : QPoint();
    if (const std::optional<std::string> saved = preferences_.stringValue(kFramePreferenceKey)) {
        if (const std::optional<QRect> frame = parseFrame(*saved)) {
            origin = frame->topLeft();
        }
    }
    // A frame saved on a screen that is gone, or at another scale, must not leave the panel out
    // of reach: it is brought wholly onto the screen it is mostly on.
    const QRect panel = kPanelRect.translated(origin);
    const QScreen *screen = QGuiApplication::screenAt(panel.center());
    if (!screen) {
        screen = primary;
    }
    if (screen) {
        const QRect area = screen->availableGeometry();
        const int x = std::clamp(panel.x(), area.left(),
                                 std::max(area.left(), area.right() + 1 - panel.width()));
        const int y = std::clamp(panel.y(), area.top(),
                                 std::max(area.top(), area.bottom() + 1 - panel.height()));
        origin += QPoint(x - panel.x(), y - panel.y());
    }
    move(origin);
    restoring_ = false;
}

void OVWindow::setTaskbarEntry(TaskbarEntry entry) {
    if (entry == taskbarEntry()) {
        return;
    }
    const bool visible = isVisible();
    // Changing the flags hides the window.
    setWindowFlags(flagsFor(entry));
    setVisible(visible);
}

OVWindow::TaskbarEntry OVWindow::taskbarEntry() const {
    return windowType() == Qt::Tool ? TaskbarEntry::Hidden : TaskbarEntry::Shown;
}

QRect OVWindow::panelFrame() const {
    return kPanelRect.translated(geometry().topLeft());
}

void OVWindow::showEvent(QShowEvent *event) {
    // Without a compositor the shadow would show as a black frame: the window is cut to the
    // panel instead, whose rounded corners then stand on black.
    if (compositorRuns()) {
        clearMask();
    } else {
        setMask(QRegion(kPanelRect));
    }
    QWidget::showEvent(event);
}

void OVWindow::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The pair draws in the toolkit's upward coordinates.
    painter.translate(0, height());
    painter.scale(1, -1);
    OVImages::named(QStringLiteral("shadow"))
        .draw(painter, QRectF(0, -kShadowDrop, width(), height()));
}

void OVWindow::moveEvent(QMoveEvent *event) {
    QWidget::moveEvent(event);
    if (!restoring_) {
        const QRect frame = geometry();
        preferences_.setString(kFramePreferenceKey, QStringLiteral("%1 %2 %3 %4")
                                                        .arg(frame.x())
                                                        .arg(frame.y())
                                                        .arg(frame.width())
                                                        .arg(frame.height())
                                                        .toStdString());
    }
    emit panelFrameChanged();
}

void OVWindow::closeEvent(QCloseEvent *event) {
    event->ignore();
    hide();
}

}  // namespace ui
