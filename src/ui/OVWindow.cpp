#include "ui/OVWindow.h"

#include <QCloseEvent>

namespace ui {

OVWindow::OVWindow(TaskbarEntry entry)
    : QWidget(nullptr,
              Qt::FramelessWindowHint | (entry == TaskbarEntry::Shown ? Qt::Window : Qt::Tool)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("Orvella"));
    setFixedSize(kWidth, kHeight);
}

void OVWindow::closeEvent(QCloseEvent *event) {
    event->ignore();
    hide();
}

}  // namespace ui
