#include "ui/OVWindowContentView.h"

#include <QPainter>
#include <QPainterPath>

#include "toolkit/UINSView.h"
#include "toolkit/UIView.h"

namespace ui {

OVWindowContentView::OVWindowContentView(QWidget *parent)
    : QWidget(parent), nsView_(new UINSView(this)) {
    nsView_->setOpaque(false);
    nsView_->setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(nsView_);
}

void OVWindowContentView::setRootView(std::unique_ptr<UIView> view) {
    nsView_->setRootView(std::move(view));
}

void OVWindowContentView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    body.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(body, Qt::black);
}

void OVWindowContentView::resizeEvent(QResizeEvent *) { nsView_->setGeometry(rect()); }

}  // namespace ui
