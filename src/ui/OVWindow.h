#pragma once

#include <QWidget>

namespace ui {

// The panel window: frameless, of the panel's size, opaque until the panel's views draw its
// translucent shape. Closing it only hides it.
// Main thread.
class OVWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 202;
    static constexpr int kHeight = 263;

    // In the taskbar or not, as the "HasDockIconEnabled" preference asks.
    enum class TaskbarEntry { Shown, Hidden };

    explicit OVWindow(TaskbarEntry entry);

    // Keeps the window shown or hidden as it was.
    void setTaskbarEntry(TaskbarEntry entry);
    TaskbarEntry taskbarEntry() const;

    // The visible panel's frame in global coordinates, which windows hung on the panel follow.
    QRect panelFrame() const;

signals:
    void panelFrameChanged();

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
};

}  // namespace ui
