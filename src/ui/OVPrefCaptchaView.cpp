/*
 * Shows the sign-in form's captcha image, fetched through the client, and asks for a new one when
 * a left click is released inside it. refresh keeps at most one fetch outstanding through
 * fetching_. Its callback clears that flag and swaps in the image only when the bytes decode.
 * Painting scales the image to the fixed bounds, or fills with the base colour before any image
 * has arrived. A half-transparent veil is painted over it while disabled. changeEvent keeps the
 * cursor and the veil in step with the enabled state.
 */
#include "ui/OVPrefCaptchaView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "douban/DoubanClient.h"

namespace ui {

OVPrefCaptchaView::OVPrefCaptchaView(DoubanClient &client, QWidget *parent)
    : QWidget(parent), client_(client) {
    setFixedSize(kWidth, kHeight);
    setToolTip(tr("Click for a new image"));
    setAccessibleName(tr("Captcha image"));
    updateCursor();
}

void OVPrefCaptchaView::refresh() {
    if (fetching_) {
        return;
    }
    fetching_ = true;
    client_.fetchCaptcha(
        [view = QPointer<OVPrefCaptchaView>(this)](bool failed, const std::string *imageBytes) {
            if (!view) {
                return;
            }
            // Cleared whether or not the fetch worked, so the next click can try again.
            view->fetching_ = false;
            QImage image;
            // Bytes that are missing or that QImage cannot decode leave the previous image in
            // place.
            if (!failed && imageBytes != nullptr &&
                image.loadFromData(reinterpret_cast<const uchar *>(imageBytes->data()),
                                   static_cast<int>(imageBytes->size()))) {
                view->captchaImage_ = std::move(image);
                view->update();
            }
        });
}

void OVPrefCaptchaView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const QRect bounds = rect();
    // The image is null until the first fetch succeeds.
    if (!captchaImage_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(bounds, captchaImage_);
    } else {
        painter.fillRect(bounds, palette().base());
    }
    if (!isEnabled()) {
        QColor veil = palette().window().color();
        // Alpha 128 of 255 lets about half of the image show through.
        veil.setAlpha(128);
        painter.fillRect(bounds, veil);
    }
    painter.setPen(palette().mid().color());
    // The outline is shrunk by one pixel, because the widget's last pixel column and row are width
    // - 1 and height - 1.
    painter.drawRect(bounds.adjusted(0, 0, -1, -1));
}

void OVPrefCaptchaView::mouseReleaseEvent(QMouseEvent *event) {
    // Requiring the release inside the rectangle lets a press that is dragged out cancel the
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        refresh();
    }
}

void OVPrefCaptchaView::changeEvent(QEvent *event) {
    // The base class handles the event first; only then are the cursor and the veil updated.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        updateCursor();
        update();
    }
}

void OVPrefCaptchaView::updateCursor() {
    if (isEnabled()) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
}

}  // namespace ui
