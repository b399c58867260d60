#pragma once

#include <xcb/xcb.h>

namespace desktop {

class XcbConnection;

// Changes the system volume the way the keyboard's volume keys do: it types XF86AudioRaiseVolume
// or XF86AudioLowerVolume through XTest, for whatever the desktop binds them to. Without an X
// server, XTest or such a key in the keymap it does nothing.
//
// Main thread.
class SystemKeyPoster {
public:
    // connection may be null; it outlives the poster.
    explicit SystemKeyPoster(XcbConnection *connection);

    void postVolumeUp();
    void postVolumeDown();

private:
    void post(xcb_keysym_t keysym);

    XcbConnection *connection_;  // not owned; null when there is nothing to post to
};

}  // namespace desktop
