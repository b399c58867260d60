#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "integrations/desktop/XcbConnection.h"

namespace platform {
class Preferences;
}

namespace desktop {

// The four global hot keys, each a combination of X11 modifier masks ("flags") and a keycode
// ("code"), kept in the preferences as {"flags", "code"} under the action's name and grabbed on
// the root window. Flags 0 or a negative code is no hot key. A combination that another program,
// or another action, holds is kept but not registered; the handler hears nothing of it.
//
// Main thread.
class HotKeyCenter {
public:
    enum Action : uint32_t {
        HotKeyBan = 0,
        HotKeyRateUnrate = 1,
        HotKeyShowInfoPage = 2,
        HotKeyToggleWindow = 3,
    };
    static constexpr uint32_t kActionCount = 4;
    static constexpr std::array<std::string_view, kActionCount> kPreferenceKeys = {
        "HotKeyBan", "HotKeyRateUnrate", "HotKeyShowInfoPage", "HotKeyToggleWindow"};

    struct HotKey {
        uint32_t flags = 0;
        int32_t code = -1;
        bool operator==(const HotKey &) const = default;
    };
    // A press (true) and a release (false) of the action's hot key; a held key does not repeat.
    using Handler = std::function<void(uint32_t action, bool pressed)>;

    // Loads the hot keys (storing the defaults of those missing) and registers them. connection
    // may be null (no X server): the hot keys are then kept but never heard. Both outlive this.
    HotKeyCenter(XcbConnection *connection, platform::Preferences &preferences);
    ~HotKeyCenter();
    HotKeyCenter(const HotKeyCenter &) = delete;
    HotKeyCenter &operator=(const HotKeyCenter &) = delete;

    void setHandler(Handler handler);
    // Stores and registers a new combination; the same combination again does nothing. Actions
    // past the last are ignored.
    void setHotKey(uint32_t action, uint32_t flags, int32_t code);
    // {0, -1} for an action past the last.
    HotKey getHotKey(uint32_t action) const;
    // Whether the action's hot key is grabbed now.
    bool isRegistered(uint32_t action) const;

private:
    struct Record {
        HotKey hotKey;
        bool registered = false;
        bool down = false;
    };

    void load(uint32_t action);
    void save(uint32_t action);
    void registerHotKey(uint32_t action);
    void unregisterHotKey(uint32_t action);
    void handleEvent(const xcb_generic_event_t &event);

    XcbConnection *connection_;               // not owned; may be null
    XcbConnection::ListenerId listener_ = 0;  // on connection_, when there is one
    platform::Preferences &preferences_;      // not owned
    std::array<Record, kActionCount> records_;
    Handler handler_;
};

}  // namespace desktop
