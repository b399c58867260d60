#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>

class DoubanClient;

namespace ui {

// The captcha image of the sign-in form. Clicking it fetches a new one; each fetch replaces the
// captcha the sign-in answers, so only the newest fetch's image is shown. A failed fetch keeps
// the image there was. Main thread.
class OVPrefCaptchaView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 250;
    static constexpr int kHeight = 40;

    // client outlives the view.
    explicit OVPrefCaptchaView(DoubanClient &client, QWidget *parent = nullptr);

    void refresh();
    const QImage &captchaImage() const { return captchaImage_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateCursor();

    DoubanClient &client_;  // outlives the view
    QImage captchaImage_;
    uint64_t fetch_ = 0;  // counts fetches; only the newest one's image is shown
};

}  // namespace ui
