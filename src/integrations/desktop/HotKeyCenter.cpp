#include "integrations/desktop/HotKeyCenter.h"

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "integrations/desktop/XcbConnection.h"
#include "platform/Preferences.h"

namespace desktop {

namespace {

// Shift, Lock, Control and Mod1 to Mod5; other bits are not modifiers a key grab takes.
constexpr uint32_t kModifierBits = 0xff;
// The X protocol's keycode range.
constexpr int32_t kFirstKeycode = 8;
constexpr int32_t kLastKeycode = 255;

bool isHotKey(const HotKeyCenter::HotKey &hotKey) {
    return hotKey.flags != 0 && hotKey.code >= 0;
}

// A stored number that fits the field, or nothing.
template <typename Field>
std::optional<Field> storedNumber(const platform::PreferenceDictionary &stored,
                                  std::string_view name) {
    auto found = stored.find(name);
    if (found == stored.end()) {
        return std::nullopt;
    }
    int64_t value = 0;
    if (const int64_t *integer = std::get_if<int64_t>(&found->second)) {
        value = *integer;
    } else if (const double *real = std::get_if<double>(&found->second);
               real && *real >= std::numeric_limits<int32_t>::min() &&
               *real <= std::numeric_limits<uint32_t>::max() && std::trunc(*real) == *real) {
        value = static_cast<int64_t>(*real);
    } else {
        return std::nullopt;
    }
    // Flags are kept as a signed number; any 32-bit pattern is a set of flags.
    if (value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<uint32_t>::max()) {
        return std::nullopt;
    }
    if constexpr (std::is_signed_v<Field>) {
        if (value > std::numeric_limits<int32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<Field>(value);
}

}  // namespace

HotKeyCenter::HotKeyCenter(XcbConnection *connection, platform::Preferences &preferences)
    : connection_(connection), preferences_(preferences) {
    if (connection_) {
        listener_ = connection_->addListener(
            [this](const xcb_generic_event_t &event) { handleEvent(event); });
    }
    for (uint32_t action = 0; action < kActionCount; ++action) {
        load(action);
        registerHotKey(action);
    }
}

HotKeyCenter::~HotKeyCenter() {
    if (connection_) {
        connection_->removeListener(listener_);
    }
    for (uint32_t action = 0; action < kActionCount; ++action) {
        unregisterHotKey(action);
    }
}

void HotKeyCenter::setHandler(Handler handler) {
    handler_ = std::move(handler);
}

void HotKeyCenter::setHotKey(uint32_t action, uint32_t flags, int32_t code) {
    if (action >= kActionCount) {
        return;
    }
    const HotKey hotKey{flags, code};
    Record &record = records_[action];
    if (record.hotKey == hotKey) {
        return;
    }
    unregisterHotKey(action);
    record.hotKey = hotKey;
    registerHotKey(action);
    save(action);
    // A combination this one let go of may now be free for another action that wanted it.
    for (uint32_t other = 0; other < kActionCount; ++other) {
        registerHotKey(other);
    }
}

HotKeyCenter::HotKey HotKeyCenter::getHotKey(uint32_t action) const {
    return action < kActionCount ? records_[action].hotKey : HotKey{};
}

bool HotKeyCenter::isRegistered(uint32_t action) const {
    return action < kActionCount && records_[action].registered;
}

void HotKeyCenter::load(uint32_t action) {
    const std::optional<platform::PreferenceDictionary> stored =
        preferences_.dictionaryValue(kPreferenceKeys[action]);
    if (!stored) {
        save(action);
        return;
    }
    // A field that is missing or out of range leaves the record's value as it is.
    HotKey &hotKey = records_[action].hotKey;
    hotKey.flags = storedNumber<uint32_t>(*stored, "flags").value_or(hotKey.flags);
    hotKey.code = storedNumber<int32_t>(*stored, "code").value_or(hotKey.code);
}

void HotKeyCenter::save(uint32_t action) {
    const HotKey &hotKey = records_[action].hotKey;
    preferences_.setDictionary(kPreferenceKeys[action],
                               {{"flags", static_cast<int64_t>(static_cast<int32_t>(hotKey.flags))},
                                {"code", static_cast<int64_t>(hotKey.code)}});
}

void HotKeyCenter::registerHotKey(uint32_t action) {
    Record &record = records_[action];
    const HotKey &hotKey = record.hotKey;
    // Combinations no keyboard can make are kept, never sent to the server.
    if (record.registered || !connection_ || !isHotKey(hotKey) ||
        (hotKey.flags & ~kModifierBits) != 0 || hotKey.code < kFirstKeycode ||
        hotKey.code > kLastKeycode) {
        return;
    }
    for (uint32_t other = 0; other < kActionCount; ++other) {
        if (other != action && records_[other].registered && records_[other].hotKey == hotKey) {
            return;
        }
    }
    // Refused quietly when another program holds the combination.
    record.registered = connection_->grabKey(static_cast<xcb_keycode_t>(hotKey.code),
                                             static_cast<uint16_t>(hotKey.flags));
}

void HotKeyCenter::unregisterHotKey(uint32_t action) {
    Record &record = records_[action];
    if (!record.registered) {
        return;
    }
    connection_->ungrabKey(static_cast<xcb_keycode_t>(record.hotKey.code),
                           static_cast<uint16_t>(record.hotKey.flags));
    record.registered = false;
    record.down = false;
}

void HotKeyCenter::handleEvent(const xcb_generic_event_t &event) {
    const uint8_t type = event.response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) {
        return;
    }
    const auto &key = reinterpret_cast<const xcb_key_press_event_t &>(event);
    const uint16_t modifiers = connection_->significantModifiers(key.state);
    for (uint32_t action = 0; action < kActionCount; ++action) {
        Record &record = records_[action];
        if (!record.registered || record.hotKey.code != key.detail) {
            continue;
        }
        if (type == XCB_KEY_PRESS) {
            // A held key repeats as presses; the action is asked once.
            if (record.hotKey.flags != modifiers || record.down) {
                continue;
            }
            record.down = true;
        } else {
            // The modifiers may have been let go first.
            if (!record.down) {
                continue;
            }
            record.down = false;
        }
        if (handler_) {
            handler_(action, type == XCB_KEY_PRESS);
        }
        return;
    }
}

}  // namespace desktop
