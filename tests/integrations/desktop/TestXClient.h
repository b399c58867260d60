#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// Another X client, as another program on the desktop would be: it grabs keys, owns windows and
// plays the window manager's part of naming the active window.
class TestXClient {
public:
    struct KeyEvent {
        bool pressed;
        xcb_keycode_t keycode;
    };

    TestXClient() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (!xcb_connection_has_error(connection_)) {
            root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
            symbols_ = xcb_key_symbols_alloc(connection_);
        }
    }
    ~TestXClient() {
        if (symbols_) {
            xcb_key_symbols_free(symbols_);
        }
        xcb_disconnect(connection_);
    }
    TestXClient(const TestXClient &) = delete;
    TestXClient &operator=(const TestXClient &) = delete;

    bool connected() const { return root_ != XCB_WINDOW_NONE; }

    xcb_keycode_t keycode(xcb_keysym_t keysym) {
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols_, keysym);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        return code;
    }

    // A passive grab on the root window, as a settings daemon or another player holds one.
    bool grabKey(xcb_keycode_t keycode, uint16_t modifiers = XCB_MOD_MASK_ANY) {
        xcb_generic_error_t *error = xcb_request_check(
            connection_, xcb_grab_key_checked(connection_, 1, root_, modifiers, keycode,
                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return error == nullptr;
    }

    // A window whose owner says it belongs to process.
    xcb_window_t createWindow(uint32_t process) {
        const xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, 32, 1, &process);
        xcb_flush(connection_);
        return window;
    }
    xcb_window_t createWindowWithoutProcess() {
        const xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(connection_);
        return window;
    }

    // What a window manager does when the user brings window to the front.
    void activate(xcb_window_t window) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_ACTIVE_WINDOW"),
                            XCB_ATOM_WINDOW, 32, 1, &window);
        xcb_flush(connection_);
    }

    // Returns once the server has handled every request sent so far.
    void sync() {
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    // Key events that reached this client so far.
    std::vector<KeyEvent> keyEvents() {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection_)) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                keyEvents_.push_back({type == XCB_KEY_PRESS,
                                      reinterpret_cast<xcb_key_press_event_t *>(event)->detail});
            }
            std::free(event);
        }
        return keyEvents_;
    }

    xcb_connection_t *get() const { return connection_; }
    xcb_window_t root() const { return root_; }

    xcb_atom_t atom(const std::string &name) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.c_str()),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }

private:
    xcb_connection_t *connection_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_key_symbols_t *symbols_ = nullptr;
    std::vector<KeyEvent> keyEvents_;
};
