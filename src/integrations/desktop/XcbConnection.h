#pragma once

#include <xcb/xcb.h>

#include <QObject>
#include <QSocketNotifier>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _XCBKeySymbols;

namespace desktop {

// The program's own connection to the X server for global inputs, apart from Qt's: grabs, root
// window properties and synthetic keys go through it, and its events are handed to listeners on
// the main thread from Qt's event loop.
//
// Main thread.
class XcbConnection : public QObject {
public:
    using Listener = std::function<void(const xcb_generic_event_t &event)>;
    using ListenerId = size_t;

    // Null when no X server answers (no DISPLAY, a Wayland-only session, refused): every input
    // source then quietly produces nothing. A null display means $DISPLAY.
    static std::unique_ptr<XcbConnection> open(const char *display = nullptr);
    ~XcbConnection() override;

    xcb_connection_t *get() const { return connection_; }
    xcb_window_t root() const { return root_; }
    bool hasError() const { return xcb_connection_has_error(connection_) != 0; }

    // Interned once and remembered; XCB_ATOM_NONE when the server does not answer.
    xcb_atom_t atom(std::string_view name);
    // The first keycode that carries keysym in the server's keymap, if any.
    std::optional<xcb_keycode_t> keycode(xcb_keysym_t keysym);
    // The modifier bit that NumLock sets (Mod2 on most keymaps; 0 when no key is NumLock).
    uint16_t numLockMask();

    // Grabs keycode with modifiers on the root window, whatever the state of CapsLock and
    // NumLock. False, with nothing grabbed, when another client holds any of those combinations.
    bool grabKey(xcb_keycode_t keycode, uint16_t modifiers);
    // Returns once the server has let go of the combination.
    void ungrabKey(xcb_keycode_t keycode, uint16_t modifiers);
    // Modifiers of a key event without CapsLock, NumLock and the pointer buttons.
    uint16_t significantModifiers(uint16_t state);

    // Events and errors of unchecked requests; listeners see every event and pick their own.
    ListenerId addListener(Listener listener);
    void removeListener(ListenerId id);

    // A reply wait may read events off the socket without the socket staying readable: whoever
    // waited for a reply calls this so that those events are still handed out.
    void dispatchSoon();

private:
    std::vector<uint16_t> lockVariants(uint16_t modifiers);

    XcbConnection(xcb_connection_t *connection, xcb_window_t root);
    void dispatch();

    xcb_connection_t *connection_;  // owned
    xcb_window_t root_;
    _XCBKeySymbols *keySymbols_ = nullptr;  // owned, made on first use
    std::optional<uint16_t> numLockMask_;
    std::vector<std::pair<std::string, xcb_atom_t>> atoms_;
    // Removed listeners leave an empty slot, so ids stay valid while events are handed out.
    std::vector<Listener> listeners_;
    QSocketNotifier notifier_;
    bool dispatchPending_ = false;
};

}  // namespace desktop
