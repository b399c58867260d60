#pragma once

#include <QLineEdit>

#include <cstdint>

namespace ui {

// Records one global key combination: click it, press the keys. A combination needs Ctrl, Alt
// or Super, or Shift with a key that types nothing (F1 ... F12, the arrows), so that typing is
// never taken over. Backspace or Delete clears it; Escape or leaving the field keeps what was
// there. Combinations are in the form the X11 key grabs take: modifier masks and a keycode.
// Main thread.
class OVShortcutRecorder : public QLineEdit {
    Q_OBJECT

public:
    // X11 modifier masks.
    static constexpr uint32_t kShiftMask = 1;
    static constexpr uint32_t kControlMask = 4;
    static constexpr uint32_t kMod1Mask = 8;   // Alt
    static constexpr uint32_t kMod4Mask = 64;  // Super
    // No combination: flags 0, code -1.
    static constexpr int32_t kNoCode = -1;

    explicit OVShortcutRecorder(QWidget *parent = nullptr);

    // Shows the combination without announcing it.
    void setKeyCombo(uint32_t flags, int32_t code);
    uint32_t flags() const { return flags_; }
    int32_t code() const { return code_; }

    // How a combination reads, "Ctrl+Alt+P"; empty for none.
    static QString describe(uint32_t flags, int32_t code);

signals:
    // The user recorded or cleared a combination.
    void keyComboDidChange(uint32_t flags, int32_t code);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;

private:
    void record(uint32_t flags, int32_t code);
    void showCombo();

    uint32_t flags_ = 0;
    int32_t code_ = kNoCode;
};

}  // namespace ui
