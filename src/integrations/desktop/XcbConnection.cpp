/*
 * Wraps an XCB connection for the desktop integrations. It caches atoms, keycodes and the Num Lock
 * modifier, grabs keys on the root window, and hands every event to the registered listeners. The
 * Qt socket notifier drives dispatch. Every blocking call queues a dispatch afterwards, because
 * waiting for a reply can move events into XCB's queue without making the socket readable again. A
 * MappingNotify refreshes the keysym table and clears the cached Num Lock mask, so later lookups
 * see the new keymap.
 */
#include "integrations/desktop/XcbConnection.h"

#include <xcb/xcb_keysyms.h>
// xkb.h names a member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <QMetaObject>

#include <algorithm>
#include <cstdlib>

namespace desktop {

namespace {

constexpr xcb_keysym_t kNumLockKeysym = 0xff7f;

}  // namespace

// With no display argument, xcb_connect reads DISPLAY. When DISPLAY is unset or empty, no
// connection is attempted.
std::unique_ptr<XcbConnection> XcbConnection::open(const char *display) {
    if (!display) {
        const char *variable = std::getenv("DISPLAY");
        if (!variable || !*variable) {
            return nullptr;
        }
    }
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(display, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // Steps to the screen that xcb_connect chose. A number past the end leaves rem at 0 and fails.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i) {
        xcb_screen_next(&screens);
    }
    if (!screens.rem) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // A held key then repeats as presses without releases in between, so a repeat is told
    // apart from a new press.
    const xcb_query_extension_reply_t *xkb = xcb_get_extension_data(connection, &xcb_xkb_id);
    if (xkb && xkb->present) {
        std::free(xcb_xkb_use_extension_reply(
            connection,
            xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
            nullptr));
        std::free(xcb_xkb_per_client_flags_reply(
            connection,
            xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
            nullptr));
    }
    return std::unique_ptr<XcbConnection>(new XcbConnection(connection, screens.data->root));
}

// The notifier calls dispatch whenever the socket has data.
XcbConnection::XcbConnection(xcb_connection_t *connection, xcb_window_t root)
    : connection_(connection),
      root_(root),
      notifier_(xcb_get_file_descriptor(connection), QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, &XcbConnection::dispatch);
}

XcbConnection::~XcbConnection() {
    // The notifier is disabled first, so nothing reads the socket while it is being closed.
    notifier_.setEnabled(false);
    if (keySymbols_) {
        xcb_key_symbols_free(keySymbols_);
    }
    xcb_disconnect(connection_);
}

// Lookups search the cache linearly. A failed intern is not cached, so the next call asks the
// server again.
xcb_atom_t XcbConnection::atom(std::string_view name) {
    for (const auto &[known, atom] : atoms_) {
        if (known == name) {
            return atom;
        }
    }
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
    dispatchSoon();
    if (!reply) {
        return XCB_ATOM_NONE;
    }
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    atoms_.emplace_back(name, atom);
    return atom;
}

// The keysym table is created on first use. Of the keycodes that carry the keysym, only the first
// is returned. The list ends at XCB_NO_SYMBOL, so an empty list gives nullopt.
std::optional<xcb_keycode_t> XcbConnection::keycode(xcb_keysym_t keysym) {
    if (!keySymbols_) {
        keySymbols_ = xcb_key_symbols_alloc(connection_);
        if (!keySymbols_) {
            return std::nullopt;
        }
    }
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(keySymbols_, keysym);
    dispatchSoon();
    if (!codes) {
        return std::nullopt;
    }
    std::optional<xcb_keycode_t> first;
    if (codes[0] != XCB_NO_SYMBOL) {
        first = codes[0];
    }
    std::free(codes);
    return first;
}

uint16_t XcbConnection::numLockMask() {
    if (numLockMask_) {
        return *numLockMask_;
    }
    // 0 is stored before the server is asked. If the request fails, 0 stays cached until the next
    // MappingNotify.
    numLockMask_ = 0;
    const std::optional<xcb_keycode_t> numLock = keycode(kNumLockKeysym);
    xcb_get_modifier_mapping_reply_t *mapping =
        xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr);
    dispatchSoon();
    if (!mapping) {
        return *numLockMask_;
    }
    if (numLock) {
        const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(mapping);
        const int perModifier = mapping->keycodes_per_modifier;
        // The mapping lists keycodes_per_modifier keycodes for each of the eight modifiers.
        // Example: if Num Lock is in slot 4, the mask is 1 << 4 = 0x10.
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                if (codes[modifier * perModifier + i] == *numLock) {
                    numLockMask_ = static_cast<uint16_t>(1u << modifier);
                }
            }
        }
    }
    std::free(mapping);
    return *numLockMask_;
}

// Lists every combination of Caps Lock and Num Lock with the given modifiers, because a grab
// matches exact modifier states only. Example: modifiers 0 with Num Lock 0x10 gives 0, 0x02, 0x10
// and 0x12. When there is no Num Lock the duplicates are dropped, leaving 0 and 0x02.
std::vector<uint16_t> XcbConnection::lockVariants(uint16_t modifiers) {
    const uint16_t numLock = numLockMask();
    std::vector<uint16_t> variants;
    for (const uint16_t locks : {uint16_t{0}, uint16_t{XCB_MOD_MASK_LOCK}, numLock,
                                 static_cast<uint16_t>(XCB_MOD_MASK_LOCK | numLock)}) {
        const auto variant = static_cast<uint16_t>(modifiers | locks);
        if (std::find(variants.begin(), variants.end(), variant) == variants.end()) {
            variants.push_back(variant);
        }
    }
    return variants;
}

// Every variant is sent before any reply is awaited, so all of them cost one round trip. Any
// error, such as another client already holding the grab, makes the whole grab count as failed.
bool XcbConnection::grabKey(xcb_keycode_t keycode, uint16_t modifiers) {
    std::vector<xcb_void_cookie_t> cookies;
    for (const uint16_t variant : lockVariants(modifiers)) {
        cookies.push_back(xcb_grab_key_checked(connection_, 1, root_, variant, keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    bool grabbed = true;
    for (const xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t *error = xcb_request_check(connection_, cookie)) {
            grabbed = false;
            std::free(error);
        }
    }
    dispatchSoon();
    if (!grabbed) {
        // Only this client's own grabs go; the other program's stay.
        ungrabKey(keycode, modifiers);
    }
    return grabbed;
}

void XcbConnection::ungrabKey(xcb_keycode_t keycode, uint16_t modifiers) {
    // Waited for, so that the keys are free for another client once this returns.
    std::vector<xcb_void_cookie_t> cookies;
    for (const uint16_t variant : lockVariants(modifiers)) {
        cookies.push_back(xcb_ungrab_key_checked(connection_, keycode, root_, variant));
    }
    for (const xcb_void_cookie_t cookie : cookies) {
        std::free(xcb_request_check(connection_, cookie));
    }
    dispatchSoon();
}

// The mask 0xff keeps the eight modifier bits, dropping the pointer button bits, and the lock bits
// are then cleared too. Example: Shift with Num Lock on Mod2, 0x11, gives 0x01.
uint16_t XcbConnection::significantModifiers(uint16_t state) {
    return static_cast<uint16_t>(state & 0xff & ~(XCB_MOD_MASK_LOCK | numLockMask()));
}

// A listener's id is its index, and an id is never reused.
XcbConnection::ListenerId XcbConnection::addListener(Listener listener) {
    listeners_.push_back(std::move(listener));
    return listeners_.size() - 1;
}

void XcbConnection::removeListener(ListenerId id) {
    if (id < listeners_.size()) {
        // The slot is cleared instead of erased, so the ids of later listeners stay valid.
        listeners_[id] = nullptr;
    }
}

// The pending flag keeps a burst of blocking calls to one queued dispatch.
void XcbConnection::dispatchSoon() {
    if (dispatchPending_) {
        return;
    }
    dispatchPending_ = true;
    QMetaObject::invokeMethod(this, &XcbConnection::dispatch, Qt::QueuedConnection);
}

void XcbConnection::dispatch() {
    // The flag is cleared first, so calls made by listeners can queue another dispatch.
    dispatchPending_ = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection_)) {
        // A MappingNotify is always handed on to the listeners after the refresh.
        if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY && keySymbols_) {
            xcb_refresh_keyboard_mapping(keySymbols_,
                                         reinterpret_cast<xcb_mapping_notify_event_t *>(event));
            numLockMask_.reset();
        }
        // By index and by copy: a listener may add another while events are handed out.
        for (size_t i = 0; i < listeners_.size(); ++i) {
            if (const Listener listener = listeners_[i]) {
                listener(*event);
            }
        }
        std::free(event);
    }
    if (hasError()) {
        // The server went away; a dead socket would stay readable for ever.
        notifier_.setEnabled(false);
    }
}

}  // namespace desktop
