#pragma once

#include <QImage>
#include <QWidget>

class DoubanClient;

namespace ui {

// The captcha image of the sign-in form. Clicking it fetches a new one. Each fetch replaces the
// captcha the sign-in answers, so one fetch runs at a time: with two, the image shown last need
// not be the captcha fetched last. A failed fetch keeps the image there was. Main thread.
class OVPrefCaptchaView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 250;
    static constexpr int kHeight = 40;

    // client outlives the view.
    explicit OVPrefCaptchaView(DoubanClient &client, QWidget *parent = nullptr);

    // Does nothing while a fetch is on its way; that one brings a new captcha.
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
    bool fetching_ = false;
};

}  // namespace ui
