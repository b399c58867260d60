/*
 * Turns key presses into stored X11 combinations (modifier masks plus a keycode) and shows them as
 * text. keyPressEvent filters each press, record stores a new combination and emits
 * keyComboDidChange, and showCombo redraws the field from flags_ and code_ through describe.
 * setKeyCombo fills the same state without emitting, so code that loads a saved combination is not
 * told of it again. The helpers in the anonymous namespace convert between Qt modifiers and X11
 * masks and give a readable label for a keycode.
 */
#include "ui/OVShortcutRecorder.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>

#include <array>
#include <utility>

namespace ui {

namespace {

// The key at an X11 keycode as the US layout labels it. Grabs go by keycode, so the physical
// key is what counts; the label is for reading only.
Qt::Key keyForCode(int32_t code) {
    // Looked up by a linear scan; any keycode not listed here gives Qt::Key_unknown, which
    // describe then shows by its number.
    static constexpr std::array<std::pair<int32_t, Qt::Key>, 84> kKeys = {{
        {9, Qt::Key_Escape},
        {10, Qt::Key_1},
        {11, Qt::Key_2},
        {12, Qt::Key_3},
        {13, Qt::Key_4},
        {14, Qt::Key_5},
        {15, Qt::Key_6},
        {16, Qt::Key_7},
        {17, Qt::Key_8},
        {18, Qt::Key_9},
        {19, Qt::Key_0},
        {20, Qt::Key_Minus},
        {21, Qt::Key_Equal},
        {22, Qt::Key_Backspace},
        {23, Qt::Key_Tab},
        {24, Qt::Key_Q},
        {25, Qt::Key_W},
        {26, Qt::Key_E},
        {27, Qt::Key_R},
        {28, Qt::Key_T},
        {29, Qt::Key_Y},
        {30, Qt::Key_U},
        {31, Qt::Key_I},
        {32, Qt::Key_O},
        {33, Qt::Key_P},
        {34, Qt::Key_BracketLeft},
        {35, Qt::Key_BracketRight},
        {36, Qt::Key_Return},
        {38, Qt::Key_A},
        {39, Qt::Key_S},
        {40, Qt::Key_D},
        {41, Qt::Key_F},
        {42, Qt::Key_G},
        {43, Qt::Key_H},
        {44, Qt::Key_J},
        {45, Qt::Key_K},
        {46, Qt::Key_L},
        {47, Qt::Key_Semicolon},
        {48, Qt::Key_Apostrophe},
        {49, Qt::Key_QuoteLeft},
        {51, Qt::Key_Backslash},
        {52, Qt::Key_Z},
        {53, Qt::Key_X},
        {54, Qt::Key_C},
        {55, Qt::Key_V},
        {56, Qt::Key_B},
        {57, Qt::Key_N},
        {58, Qt::Key_M},
        {59, Qt::Key_Comma},
        {60, Qt::Key_Period},
        {61, Qt::Key_Slash},
        {65, Qt::Key_Space},
        {67, Qt::Key_F1},
        {68, Qt::Key_F2},
        {69, Qt::Key_F3},
        {70, Qt::Key_F4},
        {71, Qt::Key_F5},
        {72, Qt::Key_F6},
        {73, Qt::Key_F7},
        {74, Qt::Key_F8},
        {75, Qt::Key_F9},
        {76, Qt::Key_F10},
        {95, Qt::Key_F11},
        {96, Qt::Key_F12},
        {110, Qt::Key_Home},
        {111, Qt::Key_Up},
        {112, Qt::Key_PageUp},
        {113, Qt::Key_Left},
        {114, Qt::Key_Right},
        {115, Qt::Key_End},
        {116, Qt::Key_Down},
        {117, Qt::Key_PageDown},
        {118, Qt::Key_Insert},
        {119, Qt::Key_Delete},
        {121, Qt::Key_VolumeMute},
        {122, Qt::Key_VolumeDown},
        {123, Qt::Key_VolumeUp},
        {171, Qt::Key_MediaNext},
        {172, Qt::Key_MediaPlay},
        {173, Qt::Key_MediaPrevious},
        {174, Qt::Key_MediaStop},
    }};
    for (const auto &[keyCode, key] : kKeys) {
        if (keyCode == code) {
            return key;
        }
    }
    return Qt::Key_unknown;
}

// Keys that only change other keys. Pressing one alone shows the modifiers held so far, instead of
// recording anything.
bool isModifierKey(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
            return true;
        default:
            return false;
    }
}

// Only the four masks the recorder keeps are set. For example, Ctrl+Alt gives 4 | 8 = 12.
uint32_t flagsFor(Qt::KeyboardModifiers modifiers) {
    uint32_t flags = 0;
    if (modifiers & Qt::ShiftModifier) {
        flags |= OVShortcutRecorder::kShiftMask;
    }
    if (modifiers & Qt::ControlModifier) {
        flags |= OVShortcutRecorder::kControlMask;
    }
    if (modifiers & Qt::AltModifier) {
        flags |= OVShortcutRecorder::kMod1Mask;
    }
    if (modifiers & Qt::MetaModifier) {
        flags |= OVShortcutRecorder::kMod4Mask;
    }
    return flags;
}

// The inverse of flagsFor, used only to label a stored combination; any other bits in flags are
// ignored.
Qt::KeyboardModifiers modifiersFor(uint32_t flags) {
    Qt::KeyboardModifiers modifiers;
    if (flags & OVShortcutRecorder::kShiftMask) {
        modifiers |= Qt::ShiftModifier;
    }
    if (flags & OVShortcutRecorder::kControlMask) {
        modifiers |= Qt::ControlModifier;
    }
    if (flags & OVShortcutRecorder::kMod1Mask) {
        modifiers |= Qt::AltModifier;
    }
    if (flags & OVShortcutRecorder::kMod4Mask) {
        modifiers |= Qt::MetaModifier;
    }
    return modifiers;
}

// "Ctrl+Alt+" for the modifiers alone, as they are held down.
QString modifierPrefix(Qt::KeyboardModifiers modifiers) {
    // Formats the modifiers with a placeholder key A, then cuts off the last character, so
    // "Ctrl+Alt+A" becomes "Ctrl+Alt+". With no modifiers the text is "A" and the result is empty.
    const QString text =
        QKeySequence(QKeyCombination(modifiers, Qt::Key_A)).toString(QKeySequence::NativeText);
    return text.left(text.size() - 1);
}

}  // namespace

// Read-only, so a typed character is never inserted into the text, which always comes from
// showCombo or the modifier prefix. With no context menu there is no paste or edit menu either.
OVShortcutRecorder::OVShortcutRecorder(QWidget *parent) : QLineEdit(parent) {
    setReadOnly(true);
    setContextMenuPolicy(Qt::NoContextMenu);
    setPlaceholderText(tr("None"));
    setToolTip(tr("Click, then press the keys. Backspace clears."));
}

void OVShortcutRecorder::setKeyCombo(uint32_t flags, int32_t code) {
    flags_ = flags;
    code_ = code;
    showCombo();
}

QString OVShortcutRecorder::describe(uint32_t flags, int32_t code) {
    // Either half missing counts as no combination, and the empty text lets the placeholder show.
    if (flags == 0 || code < 0) {
        return QString();
    }
    const Qt::Key key = keyForCode(code);
    if (key == Qt::Key_unknown) {
        // A key with no label is named by its keycode: Ctrl with a code missing from the table,
        // such as 37, reads "Ctrl+Key 37".
        return modifierPrefix(modifiersFor(flags)) + tr("Key %1").arg(code);
    }
    return QKeySequence(QKeyCombination(modifiersFor(flags), key))
        .toString(QKeySequence::NativeText);
}

bool OVShortcutRecorder::event(QEvent *event) {
    // Every combination typed here is one to record, not an application shortcut to run.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt send the combination here as a key press, instead of
        // firing a matching application shortcut.
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void OVShortcutRecorder::keyPressEvent(QKeyEvent *event) {
    // Only the four modifiers flagsFor can map are kept, so keypad or group-switch state does not
    // stop a press from matching its stored combination.
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int key = event->key();
    if (isModifierKey(key)) {
        setText(modifiers ? modifierPrefix(modifiers) : QString());
        return;
    }
    // Escape leaves the field; focusOutEvent then shows the stored combination again.
    if (!modifiers && key == Qt::Key_Escape) {
        clearFocus();
        return;
    }
    if (!modifiers && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
        record(0, kNoCode);
        return;
    }
    const auto code = static_cast<int32_t>(event->nativeScanCode());
    // Shift with a printing key, such as Shift+A, only types a character and is refused. Shift+F1
    // types nothing and is accepted. Any press with Ctrl, Alt or Super is accepted, and a press
    // with no modifier never is.
    const bool typesText = !event->text().isEmpty() && event->text().at(0).isPrint();
    const bool enough = (modifiers & ~Qt::ShiftModifier) || (modifiers && !typesText);
    // A refused press, or one with no usable keycode, leaves the stored combination and clears any
    // modifier prefix still on show.
    if (code <= 0 || !enough) {
        showCombo();
        return;
    }
    record(flagsFor(modifiers), code);
}

void OVShortcutRecorder::focusInEvent(QFocusEvent *event) {
    QLineEdit::focusInEvent(event);
    // The placeholder shows only while the field is empty, so it prompts only when no combination
    // is stored.
    setPlaceholderText(tr("Type a shortcut"));
}

void OVShortcutRecorder::focusOutEvent(QFocusEvent *event) {
    QLineEdit::focusOutEvent(event);
    setPlaceholderText(tr("None"));
    // Replaces a modifier prefix left over from keys held when focus was lost.
    showCombo();
}

void OVShortcutRecorder::record(uint32_t flags, int32_t code) {
    // Pressing the stored combination again does not emit, so listeners never see a change that
    // changes nothing.
    if (flags == flags_ && code == code_) {
        showCombo();
        return;
    }
    flags_ = flags;
    code_ = code;
    showCombo();
    emit keyComboDidChange(flags, code);
}

void OVShortcutRecorder::showCombo() {
    setText(describe(flags_, code_));
}

}  // namespace ui
