/*
 * Frameless, fixed-size panel window. Its taskbar presence follows the Qt window type: Window
 * appears in the taskbar, Tool does not. Closing the window only hides it. Each move, resize and
 * show emits panelFrameChanged, so followers can read panelFrame again.
 */
#include "ui/OVWindow.h"

#include <QCloseEvent>

namespace ui {

namespace {

// A tool window has no taskbar entry.
Qt::WindowFlags flagsFor(OVWindow::TaskbarEntry entry) {
    return Qt::FramelessWindowHint |
           (entry == OVWindow::TaskbarEntry::Shown ? Qt::Window : Qt::Tool);
}

}  // namespace

OVWindow::OVWindow(TaskbarEntry entry) : QWidget(nullptr, flagsFor(entry)) {
    setWindowTitle(QStringLiteral("Orvella"));
    setFixedSize(kWidth, kHeight);
}

void OVWindow::setTaskbarEntry(TaskbarEntry entry) {
    if (entry == taskbarEntry()) {
        return;
    }
    const bool visible = isVisible();
    // Changing the flags hides the window.
    setWindowFlags(flagsFor(entry));
    // The visibility recorded before the flag change is restored here.
    setVisible(visible);
}

OVWindow::TaskbarEntry OVWindow::taskbarEntry() const {
    // The entry is derived from the current window type, not a stored field, so it reflects flags
    // set by either the constructor or setTaskbarEntry.
    return windowType() == Qt::Tool ? TaskbarEntry::Hidden : TaskbarEntry::Shown;
}

void OVWindow::closeEvent(QCloseEvent *event) {
    // Ignoring the event keeps the window from closing; hide then only takes it off screen.
    event->ignore();
    hide();
}

QRect OVWindow::panelFrame() const {
    return frameGeometry();
}

void OVWindow::moveEvent(QMoveEvent *event) {
    QWidget::moveEvent(event);
    // The base handler runs before the signal, so anything reading panelFrame sees the new
    // position.
    emit panelFrameChanged();
}

void OVWindow::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    emit panelFrameChanged();
}

void OVWindow::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    emit panelFrameChanged();
}

}  // namespace ui
