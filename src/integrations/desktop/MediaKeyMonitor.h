#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <functional>
#include <set>

#include "integrations/desktop/XcbConnection.h"

namespace desktop {

class FrontApplicationTracker;

// The keyboard's play, next and previous keys, grabbed on the root window while the user wants
// them ("HasMediaKeysEnabled") and this program is the most recent media player. Where a
// settings daemon holds the keys already, the grab fails quietly and the keys reach this program
// through its MPRIS player instead. Play gives code 0, next 1, previous 2; every other key, the
// volume keys included, is left alone.
//
// Main thread.
class MediaKeyMonitor {
public:
    using Handler = std::function<void(uint32_t code, bool pressed, bool repeat)>;

    // connection may be null (no X server): the monitor then produces nothing. Both outlive it.
    MediaKeyMonitor(XcbConnection *connection, FrontApplicationTracker &tracker);
    ~MediaKeyMonitor();
    MediaKeyMonitor(const MediaKeyMonitor &) = delete;
    MediaKeyMonitor &operator=(const MediaKeyMonitor &) = delete;

    void setHandler(Handler handler);
    void enable();
    void disable();
    bool isEnabled() const { return enabled_; }
    // False while another media player is the most recent.
    bool isActive() const { return active_; }
    // How many of the three keys are grabbed now.
    int grabbedKeyCount() const;

private:
    struct Key {
        xcb_keycode_t keycode = 0;  // 0 when the keymap has no such key
        bool grabbed = false;
    };

    void setActive(bool active);
    void update();
    void grab(Key &key);
    void ungrab(Key &key);
    void handleEvent(const xcb_generic_event_t &event);

    XcbConnection *connection_;               // not owned; may be null
    XcbConnection::ListenerId listener_ = 0;  // on connection_, when there is one
    bool active_ = true;
    bool enabled_ = false;
    std::array<Key, 3> keys_;  // in code order
    std::set<xcb_keycode_t> down_;
    Handler handler_;
};

}  // namespace desktop
