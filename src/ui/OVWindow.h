#pragma once

#include <QWidget>

namespace ui {

// The panel window: frameless, of the panel's size, opaque until the panel's views draw its
// translucent shape. Closing it only hides it.
// Main thread.
class OVWindow : public QWidget {
public:
    static constexpr int kWidth = 202;
    static constexpr int kHeight = 263;

    // In the taskbar or not, as the "HasDockIconEnabled" preference asks.
    enum class TaskbarEntry { Shown, Hidden };

    explicit OVWindow(TaskbarEntry entry);

    // Keeps the window shown or hidden as it was.
    void setTaskbarEntry(TaskbarEntry entry);
    TaskbarEntry taskbarEntry() const;

protected:
    void closeEvent(QCloseEvent *event) override;
};

}  // namespace ui
