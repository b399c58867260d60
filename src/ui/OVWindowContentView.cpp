#include "ui/OVWindowContentView.h"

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
    // The bridge replaces the pixels under it rather than blending over them, so the black body
    // is the root layer's background, clipped to the rounded corners.
    view->layer().setCornerRadius(kCornerRadius);
    view->setBackgroundColor(Qt::black);
    nsView_->setRootView(std::move(view));
}

void OVWindowContentView::resizeEvent(QResizeEvent *) {
    nsView_->setGeometry(rect());
}

}  // namespace ui
