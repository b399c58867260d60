/*
 * Types the volume-up or volume-down key through XTest. It looks up the key's keycode and sends a
 * fake press followed by a release.
 */
#include "integrations/desktop/SystemKeyPoster.h"

#include <xcb/xtest.h>

#include <optional>

#include "integrations/desktop/XcbConnection.h"

namespace desktop {

namespace {

constexpr xcb_keysym_t kRaiseVolume = 0x1008ff13;
constexpr xcb_keysym_t kLowerVolume = 0x1008ff11;

}  // namespace

// With no XTest extension the connection is dropped, so post does nothing from then on.
SystemKeyPoster::SystemKeyPoster(XcbConnection *connection) : connection_(connection) {
    if (connection_) {
        const xcb_query_extension_reply_t *xtest =
            xcb_get_extension_data(connection_->get(), &xcb_test_id);
        if (!xtest || !xtest->present) {
            connection_ = nullptr;
        }
    }
}

void SystemKeyPoster::postVolumeUp() {
    post(kRaiseVolume);
}

void SystemKeyPoster::postVolumeDown() {
    post(kLowerVolume);
}

void SystemKeyPoster::post(xcb_keysym_t keysym) {
    if (!connection_) {
        return;
    }
    const std::optional<xcb_keycode_t> keycode = connection_->keycode(keysym);
    if (!keycode) {
        return;
    }
    // Press then release, both at the current time, so the desktop sees one whole keystroke.
    xcb_connection_t *connection = connection_->get();
    for (const uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
        xcb_test_fake_input(connection, type, *keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    // XCB buffers requests, and flushing sends the key events now instead of at some later write.
    xcb_flush(connection);
}

}  // namespace desktop
