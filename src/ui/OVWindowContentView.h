#pragma once

#include <QWidget>
#include <memory>

class UINSView;
class UIView;

namespace ui {

// The panel's visible body: a black rounded rectangle with the view tree drawn on it. Main
// thread.
class OVWindowContentView : public QWidget {
public:
    static constexpr double kCornerRadius = 4.0;

    explicit OVWindowContentView(QWidget *parent);

    void setRootView(std::unique_ptr<UIView> view);
    UINSView *nsView() const { return nsView_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    UINSView *nsView_;  // a child widget
};

}  // namespace ui
