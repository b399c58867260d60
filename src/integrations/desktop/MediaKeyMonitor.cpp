/*
 * Grabs the play, next and previous keys on the X root window while both the user's switch and the
 * tracker's primary state hold, and reports their presses and releases by code. enable, disable
 * and the tracker's blocks all go through update, which grabs or ungrabs each key. Key events
 * arrive through a listener on the connection and are matched against the grabbed keycodes.
 */
#include "integrations/desktop/MediaKeyMonitor.h"

#include <utility>

#include "integrations/desktop/FrontApplicationTracker.h"
#include "integrations/desktop/XcbConnection.h"

namespace desktop {

namespace {

// XF86AudioPlay, XF86AudioNext, XF86AudioPrev, in code order.
constexpr std::array<xcb_keysym_t, 3> kKeysyms = {0x1008ff14, 0x1008ff17, 0x1008ff16};

}  // namespace

// The tracker's blocks are added even without a connection, so isActive still follows the tracker.
// Keys missing from the keymap keep keycode 0 and are never grabbed.
MediaKeyMonitor::MediaKeyMonitor(XcbConnection *connection, FrontApplicationTracker &tracker)
    : connection_(connection) {
    tracker.addPrimaryBlock([this] { setActive(true); });
    tracker.addSecondaryBlock([this] { setActive(false); });
    if (!connection_) {
        return;
    }
    for (size_t i = 0; i < kKeysyms.size(); ++i) {
        keys_[i].keycode = connection_->keycode(kKeysyms[i]).value_or(0);
    }
    listener_ =
        connection_->addListener([this](const xcb_generic_event_t &event) { handleEvent(event); });
}

// ungrab does nothing for keys that were never grabbed, which covers every key when there is no
// connection.
MediaKeyMonitor::~MediaKeyMonitor() {
    if (connection_) {
        connection_->removeListener(listener_);
    }
    for (Key &key : keys_) {
        ungrab(key);
    }
}

void MediaKeyMonitor::setHandler(Handler handler) {
    handler_ = std::move(handler);
}

void MediaKeyMonitor::enable() {
    enabled_ = true;
    update();
}

void MediaKeyMonitor::disable() {
    enabled_ = false;
    update();
}

void MediaKeyMonitor::setActive(bool active) {
    active_ = active;
    update();
}

int MediaKeyMonitor::grabbedKeyCount() const {
    int count = 0;
    for (const Key &key : keys_) {
        count += key.grabbed ? 1 : 0;
    }
    return count;
}

// Repeated calls in one state send no requests, because grab skips grabbed keys and ungrab skips
// the others.
void MediaKeyMonitor::update() {
    for (Key &key : keys_) {
        if (active_ && enabled_) {
            grab(key);
        } else {
            ungrab(key);
        }
    }
}

void MediaKeyMonitor::grab(Key &key) {
    // A key another client holds is tried again at the next change of state, when that client
    // may have let go.
    if (connection_ && key.keycode != 0 && !key.grabbed) {
        key.grabbed = connection_->grabKey(key.keycode, 0);
    }
}

void MediaKeyMonitor::ungrab(Key &key) {
    if (key.grabbed) {
        connection_->ungrabKey(key.keycode, 0);
        key.grabbed = false;
        // Dropping the key from down_ keeps a press after a later grab from being reported as a
        // repeat.
        down_.erase(key.keycode);
    }
}

void MediaKeyMonitor::handleEvent(const xcb_generic_event_t &event) {
    // Masking off the high bit, which marks events sent by another client, lets those key events
    // match too.
    const uint8_t type = event.response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) {
        return;
    }
    const auto &key = reinterpret_cast<const xcb_key_press_event_t &>(event);
    // Releases skip the modifier check, so a release always clears down_.
    const bool pressed = type == XCB_KEY_PRESS;
    // A hot key on the same key with modifiers is the hot-key center's.
    if (pressed && connection_->significantModifiers(key.state) != 0) {
        return;
    }
    // The index into keys_ is the code given to the handler.
    for (uint32_t code = 0; code < keys_.size(); ++code) {
        if (!keys_[code].grabbed || keys_[code].keycode != key.detail) {
            continue;
        }
        // A held key gives press, press, release: the first insert succeeds (repeat false), the
        // second finds the key present (repeat true), and the release erases it.
        const bool repeat = pressed && !down_.insert(key.detail).second;
        if (!pressed) {
            down_.erase(key.detail);
        }
        if (handler_) {
            handler_(code, pressed, repeat);
        }
        return;
    }
}

}  // namespace desktop
