#pragma once

#include <QRect>
#include <QWidget>

#include <memory>

class UIView;

namespace platform {
class Preferences;
}

namespace ui {

class OVWindowContentView;

// The panel window: frameless and translucent, the size of its drop shadow, which it draws around
// the panel's visible body. Placed in the middle of the screen the first time, then where the
// user left it. Closing it only hides it. Main thread.
class OVWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 220;
    static constexpr int kHeight = 278;
    static constexpr int kPanelWidth = 202;
    static constexpr int kPanelHeight = 263;
    // The body inside the shadow: x = round((220 - 202) / 2), and round((278 - 263) / 2) = 8
    // points above the shadow's bottom edge.
    static constexpr QRect kPanelRect{9, kHeight - 8 - kPanelHeight, kPanelWidth, kPanelHeight};
    // The shadow picture sits this much lower than the window.
    static constexpr int kShadowDrop = 2;
    // Where the window's frame is kept between runs.
    static constexpr const char *kFramePreferenceKey = "OVWindow";

    // In the taskbar or not, as the "HasDockIconEnabled" preference asks.
    enum class TaskbarEntry { Shown, Hidden };

    // preferences outlive the window.
    OVWindow(TaskbarEntry entry, platform::Preferences &preferences);
    ~OVWindow() override;

    void setRootView(std::unique_ptr<UIView> view);
    OVWindowContentView *contentView() const { return contentView_; }

    // Keeps the window shown or hidden as it was.
    void setTaskbarEntry(TaskbarEntry entry);
    TaskbarEntry taskbarEntry() const;

    // The visible panel, without its shadow, in global coordinates.
    QRect panelFrame() const;

signals:
    void panelFrameChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void restoreFrame();

    platform::Preferences &preferences_;  // outlives the window
    OVWindowContentView *contentView_;    // a child widget
    bool restoring_ = false;
};

}  // namespace ui
